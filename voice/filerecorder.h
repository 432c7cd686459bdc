#pragma once

#include "audioengine.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

typedef struct sf_private_tag SNDFILE;

// Records the default input device into an Ogg/Vorbis file (44100 Hz, 16-bit
// samples, mono, buffers of 4096 frames) in a worker thread of its own.
// Starting stops every player of the process first, so call start() on the
// players' thread.
class FileRecorder {
public:
    static constexpr int samplerate = 44100;
    static constexpr int channels = 1;
    static constexpr int framesperbuffer = 4096;

    FileRecorder();
    ~FileRecorder(); // stops a running recording, which keeps its file
    FileRecorder(const FileRecorder &) = delete;
    FileRecorder &operator=(const FileRecorder &) = delete;

    // Creates `path`, which must not exist yet, and starts recording into it.
    // False, with errorstring(), when the file or the input device cannot be
    // opened; a file this call created is removed again then.
    bool start(const QString &path);
    // Lets the worker take in what has arrived, finish the file and close the
    // input device, without waiting for it: the caller may do other work
    // before stop().
    void requeststop();
    // Ends the recording; the file is complete and the input device closed
    // when this returns. False, with errorstring(), when reading, writing or
    // finishing the file failed (what was recorded up to the failure stays in
    // the file).
    bool stop();
    // Ends the recording as stop() does, with the same answer, but returns
    // once the file is complete: the worker closes the input device
    // meanwhile, which takes longer than finishing the file. stop() or the
    // destructor waits for that.
    bool completefile();
    bool isrecording() const { return worker_.joinable(); }
    // Frames of input the running (or last) recording has handed to the file.
    qint64 recordedframes() const { return recorded_; }
    QString errorstring() const;

    // Where libsndfile writes: the file descriptor, and whether a write failed.
    struct Output {
        int fd = -1;
        int writeerror = 0; // errno of the first failed write
    };

private:
    void run(void *stream);
    // Reads the input into the file until stop() or a failure.
    void record(void *stream);
    // Closes the file; answers why it is not complete, or nothing.
    QString finishfile();
    // Keeps the first error of a call.
    void seterror(const QString &text);
    void setworkererror(const QString &text);

    AudioEngineHold hold_; // first member: released only after the stream is closed
    std::thread worker_;
    std::atomic<bool> stopping_{false}; // set under mutex_, so the waiting worker cannot miss it
    std::atomic<qint64> recorded_{0};
    std::condition_variable wake_; // the worker waits on it for input to arrive
    std::condition_variable filedone_;
    bool complete_ = false; // the worker has finished the file (under mutex_)
    SNDFILE *file_ = nullptr;
    Output out_;
    mutable std::mutex mutex_;
    QString error_;       // of the last call
    QString workererror_; // why the recording ended early; reported by stop()
};
