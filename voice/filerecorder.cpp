/*
 * Records the default input as 16-bit frames into a new Ogg Vorbis file. start creates the file
 * exclusively, opens libsndfile on it through the virtual I/O below, opens and starts the input
 * stream and launches the worker. The worker reads whatever input has arrived and encodes it. On a
 * stop it finishes the file and signals filedone_, and only then closes the stream. completefile
 * waits for the finished file, and stop also joins the worker; worker errors reach errorstring
 * only through completefile.
 */
#include "filerecorder.h"

#include "fileplayer.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <portaudio.h>
#include <sndfile.h>
#include <unistd.h>
#include <vector>

namespace {

QString paerror(PaError err)
{
    return QString::fromUtf8(Pa_GetErrorText(err));
}

QString oserror(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// libsndfile writes through these, so that a failed write of the last Ogg
// pages, which sf_close() does not report, is still seen.
using Output = FileRecorder::Output;

// Size of the file written so far; -1 when fstat fails.
sf_count_t outputlength(void *user)
{
    struct stat st {};
    return ::fstat(static_cast<Output *>(user)->fd, &st) == 0 ? sf_count_t(st.st_size) : -1;
}

sf_count_t outputseek(sf_count_t offset, int whence, void *user)
{
    return ::lseek(static_cast<Output *>(user)->fd, off_t(offset), whence);
}

sf_count_t outputread(void *ptr, sf_count_t count, void *user)
{
    const ssize_t n = ::read(static_cast<Output *>(user)->fd, ptr, size_t(count));
    // A read error is reported as zero bytes read.
    return n < 0 ? 0 : n;
}

sf_count_t outputwrite(const void *ptr, sf_count_t count, void *user)
{
    auto *out = static_cast<Output *>(user);
    const char *data = static_cast<const char *>(ptr);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(out->fd, data + done, size_t(count - done));
        // Interrupted writes are retried, and a partial write goes on from where it stopped.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Only the first failure is kept; a write that takes zero bytes counts as a full disk.
            if (out->writeerror == 0)
                out->writeerror = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    // Returns what was written; writeerror holds the failure even if the caller ignores the short
    // count.
    return done;
}

sf_count_t outputtell(void *user)
{
    return ::lseek(static_cast<Output *>(user)->fd, 0, SEEK_CUR);
}

SF_VIRTUAL_IO outputio{outputlength, outputseek, outputread, outputwrite, outputtell};

} // namespace

FileRecorder::FileRecorder() = default;

FileRecorder::~FileRecorder()
{
    // Destroying a running recorder finishes and closes its file and joins the worker.
    stop();
}

QString FileRecorder::errorstring() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

void FileRecorder::seterror(const QString &text)
{
    std::lock_guard lock(mutex_);
    // The first error wins, so a later step's failure does not hide the cause.
    if (error_.isEmpty())
        error_ = text;
}

void FileRecorder::setworkererror(const QString &text)
{
    std::lock_guard lock(mutex_);
    workererror_ = text;
}

bool FileRecorder::start(const QString &path)
{
    // Overwrites any earlier error, unlike seterror.
    if (isrecording()) {
        std::lock_guard lock(mutex_);
        error_ = QStringLiteral("a recording is running");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        error_.clear();
    }
    if (!hold_.ok()) {
        seterror(QStringLiteral("the sound system could not be started"));
        return false;
    }

    const QByteArray name = QFile::encodeName(path);
    // Never an existing file: that could be someone else's, or a link elsewhere.
    out_ = Output{::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600), 0};
    if (out_.fd < 0) {
        seterror(oserror(errno));
        return false;
    }
    // Every failure after the file exists closes what was opened and deletes the partial file; it
    // returns false for the caller to pass on.
    auto discard = [&](const QString &text) {
        seterror(text);
        if (file_)
            sf_close(file_);
        file_ = nullptr;
        ::close(out_.fd);
        out_.fd = -1;
        ::unlink(name.constData());
        return false;
    };

    SF_INFO info{};
    info.samplerate = samplerate;
    info.channels = channels;
    // The same samplerate and channels go to the encoder and to the input stream, so frames are
    // written just as they are read.
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    file_ = sf_open_virtual(&outputio, SFM_WRITE, &info, &out_);
    if (!file_)
        return discard(QString::fromUtf8(sf_strerror(nullptr)));

    PaStreamParameters in{};
    in.device = Pa_GetDefaultInputDevice();
    const PaDeviceInfo *device = in.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(in.device);
    if (!device)
        return discard(QStringLiteral("no sound input device"));
    in.channelCount = channels;
    in.sampleFormat = paInt16;
    in.suggestedLatency = device->defaultHighInputLatency;
    PaStream *stream = nullptr;
    PaError err = paNoError;
    {
        const QMutexLocker streams(&AudioEngine::instance().streamlistlock());
        err = Pa_OpenStream(&stream, &in, nullptr, samplerate, framesperbuffer, paClipOff, nullptr, nullptr);
    }
    if (err != paNoError)
        return discard(paerror(err));
    // Only a recording that can start ends the playing.
    FilePlayer::stopall();
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        // Closed here directly: no worker exists yet, and discard deletes the file.
        const QMutexLocker streams(&AudioEngine::instance().streamlistlock());
        Pa_CloseStream(stream);
        return discard(paerror(err));
    }
    // Counted only once the stream runs; the worker takes it off the count after closing it.
    AudioEngine::instance().streamopened();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        complete_ = false;
    }
    recorded_ = 0;
    worker_ = std::thread(&FileRecorder::run, this, static_cast<void *>(stream));
    return true;
}

void FileRecorder::run(void *handle)
{
    auto *stream = static_cast<PaStream *>(handle);
    // record returns on a stop or at the first error; the file is finished either way.
    record(stream);
    const QString failure = finishfile();
    {
        std::lock_guard lock(mutex_);
        // An error from record takes precedence over one from finishing the file.
        if (workererror_.isEmpty())
            workererror_ = failure;
        complete_ = true;
    }
    // completefile can return as soon as the file is closed, before the stream is torn down.
    filedone_.notify_all();
    // The stream is closed before stop() returns: the engine this recording
    // holds stays up until then.
    Pa_AbortStream(stream);
    {
        const QMutexLocker streams(&AudioEngine::instance().streamlistlock());
        Pa_CloseStream(stream);
    }
    AudioEngine::instance().streamclosed();
}

QString FileRecorder::finishfile()
{
    QString failure;
    const auto note = [&failure](const QString &text) {
        if (failure.isEmpty())
            failure = text;
    };
    // Closing writes the end of the Ogg stream; only then is the file playable.
    if (sf_error(file_) != SF_ERR_NO_ERROR)
        note(QString::fromUtf8(sf_strerror(file_)));
    if (sf_close(file_) != 0)
        note(QStringLiteral("the recording could not be finished"));
    file_ = nullptr;
    // A write that failed during sf_close shows only here, through the virtual I/O.
    if (out_.writeerror != 0)
        note(QStringLiteral("the recording is incomplete: ") + oserror(out_.writeerror));
    if (::close(out_.fd) != 0)
        note(oserror(errno));
    out_.fd = -1;
    return failure;
}

void FileRecorder::record(void *handle)
{
    auto *stream = static_cast<PaStream *>(handle);
    std::vector<short> buffer(size_t(framesperbuffer) * channels);
    // Reads only what has arrived, so a stop ends the recording at once
    // instead of after the rest of a buffer; the last buffer may be shorter.
    while (true) {
        // Read before asking for the input, so a stop seen here still drains what has already
        // arrived.
        const bool finishing = stopping_;
        const signed long available = Pa_GetStreamReadAvailable(stream);
        // A negative count is a PortAudio error code.
        if (available < 0) {
            setworkererror(paerror(PaError(available)));
            return;
        }
        if (available < framesperbuffer && !finishing) {
            // About until the buffer is full, or until stop() wakes it.
            const auto missing =
                std::chrono::milliseconds(1 + (framesperbuffer - available) * 1000 / samplerate);
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, missing, [this] { return stopping_.load(); });
            continue;
        }
        // While finishing, at most one buffer is read per pass, until a pass finds less than a
        // full one.
        const long frames = std::min<long>(available, framesperbuffer);
        if (frames > 0) {
            const PaError err = Pa_ReadStream(stream, buffer.data(), (unsigned long)frames);
            // An overflow lost some input before this buffer; the buffer itself is good.
            if (err != paNoError && err != paInputOverflowed) {
                setworkererror(paerror(err));
                return;
            }
            // The Ogg writer notes a failed page write only in the file's error
            // state, if at all; the output itself always knows.
            if (sf_writef_short(file_, buffer.data(), frames) != frames ||
                sf_error(file_) != SF_ERR_NO_ERROR) {
                setworkererror(QString::fromUtf8(sf_strerror(file_)));
                return;
            }
            if (out_.writeerror != 0) {
                setworkererror(oserror(out_.writeerror));
                return;
            }
            recorded_ += frames;
        }
        // While finishing, a full buffer may have more input behind it, so the loop reads again; a
        // short or empty one ends the recording.
        if (finishing && frames < framesperbuffer)
            return;
    }
}

void FileRecorder::requeststop()
{
    if (!isrecording())
        return;
    std::lock_guard lock(mutex_);
    // Set under the lock, so the worker's wait_for cannot miss the notify.
    stopping_ = true;
    wake_.notify_all();
}

bool FileRecorder::completefile()
{
    if (!isrecording()) {
        std::lock_guard lock(mutex_);
        error_ = QStringLiteral("no recording is running");
        return false;
    }
    requeststop();
    std::unique_lock lock(mutex_);
    // Waits until the worker has finished the file, not until the worker has exited.
    filedone_.wait(lock, [this] { return complete_; });
    // The worker's error, or none, replaces any earlier error.
    error_ = workererror_;
    return error_.isEmpty();
}

bool FileRecorder::stop()
{
    const bool complete = completefile();
    // Without a recording there is no worker to join.
    if (!isrecording())
        return false;
    worker_.join();
    std::lock_guard lock(mutex_);
    // Cleared for the next recording; error_ keeps the copy that completefile made.
    workererror_.clear();
    return complete;
}
