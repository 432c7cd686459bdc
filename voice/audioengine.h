#pragma once

#include <QByteArrayList>
#include <QMutex>

// PortAudio for the whole process: initialised once while anyone holds it and
// terminated after the last holder lets go. Streams register themselves, so
// the device list is only re-read while none is open.
//
// ALSA and JACK, which PortAudio drives, report every device they fail to
// probe; their messages go to the logging category "varnholm.sound" at debug
// level instead of standard error.
class AudioEngine {
public:
    static AudioEngine &instance();

    // False when PortAudio could not start; the caller then holds nothing.
    bool acquire();
    void release();
    void streamopened();
    void streamclosed();
    int openstreams() const;
    // PortAudio runs: someone holds it.
    bool running() const;

    // The input devices as the system has them now. PortAudio fixes its list
    // when it starts: a stopped engine is started for the reading and stopped
    // again, a running one is restarted (with mayrestart), which only happens
    // while no stream is open since a restart would close every stream.
    // Otherwise the list PortAudio started with is answered and *current is
    // false.
    QByteArrayList scaninputdevices(bool *current = nullptr, bool mayrestart = true);
    // Names (UTF-8) of the devices that have input channels, in PortAudio's order.
    QByteArrayList inputdevicenames() const;

    // How often PortAudio was started since the process began.
    int starts() const;

    // PortAudio keeps the process's open streams in one list that it does not
    // guard, and streams are opened and closed on different threads: each
    // Pa_OpenStream and Pa_CloseStream runs under this lock.
    QMutex &streamlistlock() { return streamlist_; }

private:
    AudioEngine() = default;
    bool startlocked();
    void stoplocked();
    QByteArrayList nameslocked() const;

    mutable QMutex mutex_;
    QMutex streamlist_;
    int holders_ = 0;
    int streams_ = 0;
    bool initialised_ = false; // PortAudio runs (our one Pa_Initialize)
    int starts_ = 0;
};

// Holds the engine for one scope.
class AudioEngineHold {
public:
    AudioEngineHold() : ok_(AudioEngine::instance().acquire()) {}
    ~AudioEngineHold()
    {
        if (ok_)
            AudioEngine::instance().release();
    }
    AudioEngineHold(const AudioEngineHold &) = delete;
    AudioEngineHold &operator=(const AudioEngineHold &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};
