/*
 * Reference-counts PortAudio for the process under one mutex. acquire starts it for the first
 * holder and release terminates it after the last. The stream count kept by streamopened and
 * streamclosed decides whether scaninputdevices may restart it to read the devices again. Every
 * helper ending in "locked" expects mutex_ to be held by its caller. Each start first routes ALSA
 * and JACK messages to a logging category.
 */
#include "audioengine.h"

#include <QLoggingCategory>
#include <alsa/asoundlib.h>
#include <cstdarg>
#include <jack/jack.h>
#include <portaudio.h>

namespace {

Q_LOGGING_CATEGORY(soundlibraries, "varnholm.sound", QtWarningMsg)

void alsamessage(const char *file, int line, const char *function, int, const char *format, ...)
{
    // Formatting is skipped unless the category logs debug, since ALSA reports every device it
    // fails to probe.
    if (!soundlibraries().isDebugEnabled())
        return;
    va_list args;
    va_start(args, format);
    const QString text = QString::vasprintf(format, args);
    va_end(args);
    qCDebug(soundlibraries, "ALSA %s:%d (%s) %s", file, line, function, qUtf8Printable(text));
}

void jackmessage(const char *text)
{
    qCDebug(soundlibraries, "JACK %s", text);
}

} // namespace

AudioEngine &AudioEngine::instance()
{
    static AudioEngine engine;
    return engine;
}

bool AudioEngine::startlocked()
{
    // Both libraries keep one handler for the process; PortAudio may replace
    // JACK's while it starts, so they are set before every start.
    snd_lib_error_set_handler(alsamessage);
    jack_set_error_function(jackmessage);
    jack_set_info_function(jackmessage);
    ++starts_;
    // A failed start leaves initialised_ false, so the next acquire tries again; starts_ counts
    // attempts, successful or not.
    initialised_ = Pa_Initialize() == paNoError;
    return initialised_;
}

void AudioEngine::stoplocked()
{
    Pa_Terminate();
    initialised_ = false;
}

bool AudioEngine::acquire()
{
    QMutexLocker lock(&mutex_);
    // Only the first holder, or the first after a failed start, initialises PortAudio; later
    // holders are just counted.
    if (!initialised_ && !startlocked())
        return false;
    ++holders_;
    return true;
}

void AudioEngine::release()
{
    QMutexLocker lock(&mutex_);
    // An unmatched release is ignored, so the count never goes below zero.
    if (holders_ > 0 && --holders_ == 0 && initialised_)
        stoplocked();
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

bool AudioEngine::running() const
{
    QMutexLocker lock(&mutex_);
    return initialised_;
}

QByteArrayList AudioEngine::scaninputdevices(bool *current, bool mayrestart)
{
    QMutexLocker lock(&mutex_);
    if (current)
        *current = true;
    // A restart would close the open streams, so the list PortAudio started with is returned and
    // marked as not current.
    if (initialised_ && (streams_ > 0 || !mayrestart)) {
        if (current)
            *current = false;
        return nameslocked();
    }
    // A start reads the system's devices; a running engine needs a restart
    // for that. A failed start leaves the holders with an empty list; the
    // next first holder tries again.
    const bool held = initialised_;
    if (held)
        stoplocked();
    if (!startlocked()) {
        if (current)
            *current = false;
        return {};
    }
    const QByteArrayList names = nameslocked();
    // An engine that was stopped before the scan is stopped again; one that was held stays up
    // after its restart.
    if (!held)
        stoplocked();
    return names;
}

QByteArrayList AudioEngine::inputdevicenames() const
{
    QMutexLocker lock(&mutex_);
    return nameslocked();
}

QByteArrayList AudioEngine::nameslocked() const
{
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

int AudioEngine::starts() const
{
    QMutexLocker lock(&mutex_);
    return starts_;
}
