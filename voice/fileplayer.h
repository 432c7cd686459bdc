#pragma once

#include "audioengine.h"
#include "sounddecoder.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Plays one sound file on the default output device at the file's rate and
// channels, in a worker thread of its own.
//
// The signals are the player's callbacks. They are emitted on the thread the
// player lives on (the user-interface thread) while the worker waits for them:
// `looped` after each buffer, `ended` once per play() after the end of the file
// or a stop. A receiver that is destroyed is disconnected, so nothing reaches
// it afterwards; callbacks still queued for an earlier play() or an earlier
// file are dropped. The worker never waits on the owner's thread once stop()
// has asked it to finish, so stop() may be called anywhere, even from a slot.
//
// Every method belongs to the owner's thread, which must run its event loop
// while playing: the worker goes on only after each `looped` has been handled.
class FilePlayer : public QObject {
    Q_OBJECT
public:
    static constexpr int framesperbuffer = 4096;

    explicit FilePlayer(QObject *parent = nullptr);
    ~FilePlayer() override;

    // Prepares a file (any playing is stopped). False, with errorstring(),
    // when it is missing, empty or cannot be decoded, or the sound system
    // cannot start.
    bool open(const QString &path);
    bool isopen() const { return decoder_ != nullptr; }
    QString errorstring() const;

    int samplerate() const;
    int channels() const;
    qint64 lengthframes() const;
    qint64 lengthms() const;

    // Plays from position(). False, with errorstring(), when no file is
    // prepared or the output device cannot be opened.
    bool play();
    void pause();
    void resume();
    // Ends playing; the position stays where it was. `ended` follows.
    void stop();
    // Playing or paused.
    bool isplaying() const { return active_; }
    bool ispaused() const;
    // Paused, and the buffer that was being written when the pause came has
    // been heard and handed over: position and levels stay as they are now
    // until the resume.
    bool pauseheld() const;

    // Takes effect before the next buffer; clamped to the file's length.
    void seek(qint64 frame);
    qint64 positionframes() const;
    qint64 positionms() const;

    // 0..1 for the left (even) and right (odd) channels; a mono file uses the left one.
    void setvolume(double left, double right);
    // Peak of the last buffer after the volume, 0..1; 0 while not playing. A
    // mono file shows its one channel on both sides.
    double levelleft() const { return levelleft_; }
    double levelright() const { return levelright_; }

    // Stops every player of this process that is playing or paused, for a
    // recording about to start. Call on the players' thread.
    static void stopall();

signals:
    void looped();
    void ended();

private:
    enum class Callback { Loop, End };
    void run(quint64 session, void *stream);
    // Hands a callback to the owner's thread and waits until it has run there
    // or a stop was asked for; false in the latter case.
    bool handoff(Callback kind, quint64 session);
    void deliver(Callback kind, quint64 session, quint64 ticket);
    void finishworker();
    void seterror(const QString &text);

    AudioEngineHold hold_; // first member: released only after the worker has gone
    std::unique_ptr<SoundDecoder> decoder_;
    std::thread worker_;

    // Owner's thread only.
    quint64 session_ = 0; // one per play() or open(); stale callbacks carry an older one
    bool active_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool paused_ = false;
    bool pauseheld_ = false; // the worker waits for the resume
    qint64 seekto_ = -1;
    qint64 position_ = 0;
    quint64 posted_ = 0;
    quint64 answered_ = 0;
    float volumeleft_ = 1, volumeright_ = 1;
    QString error_;

    std::atomic<float> levelleft_{0}, levelright_{0};
};
