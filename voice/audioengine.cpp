#include "audioengine.h"

#include <portaudio.h>

AudioEngine &AudioEngine::instance()
{
    static AudioEngine engine;
    return engine;
}

bool AudioEngine::acquire()
{
    QMutexLocker lock(&mutex_);
    if (!initialised_) {
        if (Pa_Initialize() != paNoError)
            return false;
        initialised_ = true;
    }
    ++holders_;
    return true;
}

void AudioEngine::release()
{
    QMutexLocker lock(&mutex_);
    if (holders_ > 0 && --holders_ == 0 && initialised_) {
        Pa_Terminate();
        initialised_ = false;
    }
}

void AudioEngine::streamopened()
{
    QMutexLocker lock(&mutex_);
    ++streams_;
}

void AudioEngine::streamclosed()
{
    QMutexLocker lock(&mutex_);
    if (streams_ > 0)
        --streams_;
}

int AudioEngine::openstreams() const
{
    QMutexLocker lock(&mutex_);
    return streams_;
}

void AudioEngine::refresh()
{
    QMutexLocker lock(&mutex_);
    if (!initialised_ || streams_ > 0)
        return;
    Pa_Terminate();
    // A failed restart leaves the holders with an empty device list; the next
    // first holder tries again.
    initialised_ = Pa_Initialize() == paNoError;
}

QByteArrayList AudioEngine::inputdevicenames() const
{
    QMutexLocker lock(&mutex_);
    QByteArrayList names;
    if (!initialised_)
        return names;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (info && info->maxInputChannels > 0 && info->name)
            names.append(QByteArray(info->name));
    }
    return names;
}
