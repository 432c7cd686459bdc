#pragma once

#include <QByteArrayList>
#include <QMutex>

// PortAudio for the whole process: initialised once while anyone holds it and
// terminated after the last holder lets go. Streams register themselves, so
// the device list is only re-read while none is open.
class AudioEngine {
public:
    static AudioEngine &instance();

    // False when PortAudio could not start; the caller then holds nothing.
    bool acquire();
    void release();
    void streamopened();
    void streamclosed();
    int openstreams() const;

    // PortAudio fixes its device list when it starts; restarting it shows the
    // devices plugged in or removed since. Done only while no stream is open,
    // since a restart would close every stream. Needs a holder.
    void refresh();
    // Names (UTF-8) of the devices that have input channels, in PortAudio's order.
    QByteArrayList inputdevicenames() const;

private:
    AudioEngine() = default;
    mutable QMutex mutex_;
    int holders_ = 0;
    int streams_ = 0;
    bool initialised_ = false; // PortAudio runs (our one Pa_Initialize)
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
