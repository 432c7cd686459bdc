#include "filerecorder.h"

#include "fileplayer.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <portaudio.h>
#include <sndfile.h>
#include <unistd.h>
#include <vector>

namespace {

QString paerror(PaError err)
{
    return QString::fromUtf8(Pa_GetErrorText(err));
}

} // namespace

FileRecorder::FileRecorder() = default;

FileRecorder::~FileRecorder()
{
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
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        seterror(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    auto discard = [&](const QString &text) {
        seterror(text);
        if (file_)
            sf_close(file_);
        file_ = nullptr;
        ::close(fd_);
        fd_ = -1;
        ::unlink(name.constData());
        return false;
    };

    SF_INFO info{};
    info.samplerate = samplerate;
    info.channels = channels;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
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
    PaError err =
        Pa_OpenStream(&stream, &in, nullptr, samplerate, framesperbuffer, paClipOff, nullptr, nullptr);
    if (err != paNoError)
        return discard(paerror(err));
    // Only a recording that can start ends the playing.
    FilePlayer::stopall();
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        Pa_CloseStream(stream);
        return discard(paerror(err));
    }
    AudioEngine::instance().streamopened();
    stream_ = stream;
    written_ = 0;
    stopping_ = false;
    worker_ = std::thread(&FileRecorder::run, this);
    return true;
}

void FileRecorder::run()
{
    auto *stream = static_cast<PaStream *>(stream_);
    std::vector<short> buffer(size_t(framesperbuffer) * channels);
    // Reads only what has arrived, so a stop ends the recording at once
    // instead of after the rest of a buffer; the last buffer may be shorter.
    while (true) {
        const bool finishing = stopping_;
        const signed long available = Pa_GetStreamReadAvailable(stream);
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
        const long frames = std::min<long>(available, framesperbuffer);
        if (frames > 0) {
            const PaError err = Pa_ReadStream(stream, buffer.data(), (unsigned long)frames);
            // An overflow lost some input before this buffer; the buffer itself is good.
            if (err != paNoError && err != paInputOverflowed) {
                setworkererror(paerror(err));
                return;
            }
            // The Ogg writer notes a failed page write only in the file's error state.
            if (sf_writef_short(file_, buffer.data(), frames) != frames ||
                sf_error(file_) != SF_ERR_NO_ERROR) {
                setworkererror(QString::fromUtf8(sf_strerror(file_)));
                return;
            }
            written_ += frames;
        }
        if (finishing && frames < framesperbuffer)
            return;
    }
}

bool FileRecorder::stop()
{
    if (!worker_.joinable()) {
        std::lock_guard lock(mutex_);
        error_ = QStringLiteral("no recording is running");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    {
        std::lock_guard lock(mutex_);
        error_ = workererror_;
        workererror_.clear();
    }
    auto *stream = static_cast<PaStream *>(stream_);
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    stream_ = nullptr;
    AudioEngine::instance().streamclosed();

    // Closing writes the end of the Ogg stream; only then is the file playable.
    if (sf_error(file_) != SF_ERR_NO_ERROR)
        seterror(QString::fromUtf8(sf_strerror(file_)));
    if (sf_close(file_) != 0)
        seterror(QStringLiteral("the recording could not be finished"));
    file_ = nullptr;
    // The last pages are written by the close, which reports no failure of its
    // own: read the file back to see that all of the recording arrived.
    SF_INFO info{};
    SNDFILE *check = ::lseek(fd_, 0, SEEK_SET) == 0 ? sf_open_fd(fd_, SFM_READ, &info, SF_FALSE) : nullptr;
    if (!check || info.frames != written_)
        seterror(QStringLiteral("the recording is incomplete"));
    if (check)
        sf_close(check);
    if (::fsync(fd_) != 0)
        seterror(QString::fromLocal8Bit(std::strerror(errno)));
    if (::close(fd_) != 0)
        seterror(QString::fromLocal8Bit(std::strerror(errno)));
    fd_ = -1;
    std::lock_guard lock(mutex_);
    return error_.isEmpty();
}
