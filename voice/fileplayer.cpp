/*
 * Plays each FilePlayer on a worker thread that decodes buffers, applies the volume and writes
 * them to a blocking PortAudio output stream. After each buffer it hands a callback to the owner's
 * thread and waits until that callback has been delivered. mutex_ guards the state both threads
 * share (pause, stop, seek, position, volume, error and the ticket counters), and wake_ carries
 * every wake-up between them. Session numbers tie each callback to the play() that posted it, so
 * deliver drops stale ones.
 */
#include "fileplayer.h"

#include "timetext.h"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <portaudio.h>
#include <vector>

namespace {

// Every player of the process, so a recording can stop the ones playing.
std::mutex registrymutex;
// Raw pointers: each player removes itself in its destructor, after its worker has ended.
std::vector<FilePlayer *> registry;

QString paerror(PaError err)
{
    return QString::fromUtf8(Pa_GetErrorText(err));
}

} // namespace

FilePlayer::FilePlayer(QObject *parent) : QObject(parent)
{
    std::lock_guard lock(registrymutex);
    registry.push_back(this);
}

FilePlayer::~FilePlayer()
{
    finishworker();
    std::lock_guard lock(registrymutex);
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

void FilePlayer::stopall()
{
    // Copied so that registrymutex is not held while each stop joins a worker thread.
    std::vector<FilePlayer *> players;
    {
        std::lock_guard lock(registrymutex);
        players = registry;
    }
    for (FilePlayer *player : players)
        if (player->isplaying())
            player->stop();
}

bool FilePlayer::open(const QString &path)
{
    // Any worker is ended first, because it reads decoder_, which is replaced below.
    finishworker();
    // Bumping the session makes callbacks still queued for the previous file stale.
    ++session_;
    decoder_.reset();
    {
        std::lock_guard lock(mutex_);
        position_ = 0;
        seekto_ = -1;
        error_.clear();
    }
    // hold_ is taken once, at construction; if PortAudio failed to start then, every open fails.
    if (!hold_.ok()) {
        seterror(QStringLiteral("the sound system could not be started"));
        return false;
    }
    QString error;
    decoder_ = opensounddecoder(path, &error);
    if (!decoder_) {
        seterror(error);
        return false;
    }
    return true;
}

QString FilePlayer::errorstring() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

void FilePlayer::seterror(const QString &text)
{
    std::lock_guard lock(mutex_);
    error_ = text;
}

int FilePlayer::samplerate() const
{
    return decoder_ ? decoder_->samplerate() : 0;
}

int FilePlayer::channels() const
{
    return decoder_ ? decoder_->channels() : 0;
}

qint64 FilePlayer::lengthframes() const
{
    return decoder_ ? decoder_->lengthframes() : 0;
}

qint64 FilePlayer::lengthms() const
{
    return decoder_ ? framesms(lengthframes(), decoder_->samplerate()) : 0;
}

qint64 FilePlayer::positionframes() const
{
    std::lock_guard lock(mutex_);
    return position_;
}

qint64 FilePlayer::positionms() const
{
    return decoder_ ? framesms(positionframes(), decoder_->samplerate()) : 0;
}

bool FilePlayer::ispaused() const
{
    std::lock_guard lock(mutex_);
    return active_ && paused_;
}

bool FilePlayer::pauseheld() const
{
    std::lock_guard lock(mutex_);
    return active_ && pauseheld_;
}

void FilePlayer::seek(qint64 frame)
{
    if (!decoder_)
        return;
    // For a 48000-frame file, seek(-5) goes to 0 and seek(60000) to 48000, where the next read
    // finds the end.
    frame = std::clamp<qint64>(frame, 0, decoder_->lengthframes());
    std::lock_guard lock(mutex_);
    // position_ is set now so the shown position jumps at once; the worker applies seekto_ before
    // its next buffer.
    seekto_ = frame;
    position_ = frame;
}

void FilePlayer::setvolume(double left, double right)
{
    std::lock_guard lock(mutex_);
    volumeleft_ = float(std::clamp(left, 0.0, 1.0));
    volumeright_ = float(std::clamp(right, 0.0, 1.0));
}

bool FilePlayer::play()
{
    // A paused player counts as active, so play() does not resume it.
    if (active_)
        return true;
    // Joins a worker that ended on its own but has not yet been joined.
    finishworker();
    if (!decoder_) {
        seterror(QStringLiteral("no sound file prepared"));
        return false;
    }
    PaStreamParameters out{};
    out.device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo *info = out.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(out.device);
    if (!info) {
        seterror(QStringLiteral("no sound output device"));
        return false;
    }
    out.channelCount = decoder_->channels();
    out.sampleFormat = paFloat32;
    out.suggestedLatency = info->defaultHighOutputLatency;
    PaStream *stream = nullptr;
    PaError err = paNoError;
    {
        const QMutexLocker streams(&AudioEngine::instance().streamlistlock());
        err = Pa_OpenStream(&stream, nullptr, &out, decoder_->samplerate(), framesperbuffer, paClipOff,
                            nullptr, nullptr);
    }
    if (err != paNoError) {
        seterror(paerror(err));
        return false;
    }
    AudioEngine::instance().streamopened();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        paused_ = false;
        error_.clear();
    }
    active_ = true;
    // The incremented session belongs to this play; the worker passes it with each callback.
    worker_ = std::thread(&FilePlayer::run, this, ++session_, static_cast<void *>(stream));
    return true;
}

void FilePlayer::pause()
{
    if (!active_)
        return;
    std::lock_guard lock(mutex_);
    // The levels drop at once; the worker stops the stream when it next checks paused_.
    paused_ = true;
    levelleft_ = 0;
    levelright_ = 0;
}

void FilePlayer::resume()
{
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    // Wakes the worker from its pause wait; without a pause this only clears the flag.
    wake_.notify_all();
}

void FilePlayer::stop()
{
    finishworker();
}

void FilePlayer::finishworker()
{
    if (worker_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            // stopping_ also releases a worker waiting in handoff, so the join never depends on
            // this thread's event loop.
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }
    active_ = false;
    levelleft_ = 0;
    levelright_ = 0;
}

bool FilePlayer::handoff(Callback kind, quint64 session)
{
    std::unique_lock lock(mutex_);
    // The end is always posted, exactly once; a stopped player needs no more positions.
    if (stopping_ && kind == Callback::Loop)
        return false;
    // Each callback takes a ticket; the worker goes on once deliver has answered that ticket or a
    // later one.
    const quint64 ticket = ++posted_;
    // Released while posting, because deliver takes mutex_ to answer.
    lock.unlock();
    // Queued to this object: a player destroyed meanwhile takes the call with it.
    QMetaObject::invokeMethod(
        this, [this, kind, session, ticket] { deliver(kind, session, ticket); }, Qt::QueuedConnection);
    lock.lock();
    wake_.wait(lock, [&] { return answered_ >= ticket || stopping_; });
    // For an End that comes during a stop this is false, but the End has still been posted, since
    // the check above holds only for loops.
    return !stopping_;
}

void FilePlayer::deliver(Callback kind, quint64 session, quint64 ticket)
{
    // A stale callback emits nothing but is still answered below.
    if (session == session_) {
        // A slot may delete the player; the guard ends the delivery before any member is touched.
        QPointer<FilePlayer> self(this);
        if (kind == Callback::End) {
            // Cleared before the signal, so a slot that calls play() starts a new play instead of
            // getting true for the old one.
            active_ = false;
            levelleft_ = 0;
            levelright_ = 0;
            emit ended();
        } else if (active_) {
            emit looped();
        }
        if (!self)
            return;
    }
    {
        std::lock_guard lock(mutex_);
        // max keeps answered_ from going back when an older ticket is answered late.
        answered_ = std::max(answered_, ticket);
    }
    wake_.notify_all();
    // The worker of a finished play has nothing left to do but return.
    if (kind == Callback::End && session == session_ && worker_.joinable())
        worker_.join();
}

void FilePlayer::run(quint64 session, void *handle)
{
    auto *stream = static_cast<PaStream *>(handle);
    const int channels = decoder_->channels();
    std::vector<float> buffer(size_t(framesperbuffer) * size_t(channels));
    qint64 position = 0;
    {
        std::lock_guard lock(mutex_);
        position = position_;
        if (seekto_ < 0)
            seekto_ = position; // a fresh play starts where the last one stopped
    }
    bool reachedend = false;
    bool running = false;
    qint64 held = 0; // frames decoded but not yet written
    QString error;
    while (true) {
        qint64 seekto = -1;
        {
            std::unique_lock lock(mutex_);
            // A running stream is stopped before the wait; Pa_StartStream below starts it again
            // after the resume.
            if (paused_ && !stopping_) {
                if (running) {
                    lock.unlock();
                    Pa_StopStream(stream); // lets the buffered sound play out
                    running = false;
                    lock.lock();
                }
                levelleft_ = 0;
                levelright_ = 0;
                pauseheld_ = true;
                // pauseheld_ is true only during this wait, which is what pauseheld() reports.
                wake_.wait(lock, [&] { return !paused_ || stopping_; });
                pauseheld_ = false;
            }
            if (stopping_)
                break;
            // Takes the pending seek and resets seekto_ to -1 in one step.
            std::swap(seekto, seekto_);
        }
        if (seekto >= 0) {
            // Every play passes here once, because seekto_ was set above when no seek was pending.
            if (!decoder_->seek(seekto)) {
                error = QStringLiteral("cannot seek in the sound file");
                break;
            }
            position = seekto;
            held = 0;
        }
        // A buffer kept from an earlier pass (see the continue below) is not decoded again.
        if (held == 0) {
            held = decoder_->read(buffer.data(), framesperbuffer);
            if (held < 0)
                error = QStringLiteral("the sound file cannot be decoded");
            if (held <= 0) {
                // Zero frames means the end of the file; a negative count has already set an
                // error.
                reachedend = held == 0;
                break;
            }
        }

        float volumeleft = 1, volumeright = 1;
        {
            // Decoding took a while: a pause, stop or seek asked for meanwhile
            // comes before this buffer is heard.
            std::lock_guard lock(mutex_);
            if (paused_ || stopping_ || seekto_ >= 0)
                continue;
            volumeleft = volumeleft_;
            volumeright = volumeright_;
        }
        // Even channels follow the left volume, odd ones the right.
        const float volume[2] = {volumeleft, volumeright};
        float peak[2] = {0, 0};
        float *sample = buffer.data();
        // Samples are interleaved, so c & 1 picks the volume and peak: a 6-channel file puts
        // channels 0, 2 and 4 on the left and 1, 3 and 5 on the right.
        for (qint64 f = 0; f < held; ++f)
            for (int c = 0; c < channels; ++c, ++sample) {
                *sample *= volume[c & 1];
                peak[c & 1] = std::max(peak[c & 1], std::fabs(*sample));
            }
        if (channels == 1)
            peak[1] = peak[0];

        // Started only once a buffer is ready, both on the first pass and after each pause.
        if (!running) {
            const PaError err = Pa_StartStream(stream);
            if (err != paNoError) {
                error = paerror(err);
                break;
            }
            running = true;
        }
        // Blocks until the device has taken the buffer, which paces the loop to real time.
        const PaError err = Pa_WriteStream(stream, buffer.data(), (unsigned long)held);
        // An underflow only means a gap was heard; the sound goes on.
        if (err != paNoError && err != paOutputUnderflowed) {
            error = paerror(err);
            break;
        }
        position += held;
        held = 0;
        {
            std::lock_guard lock(mutex_);
            // A seek asked for during the write keeps its own position_ instead of having it
            // overwritten.
            if (seekto_ < 0)
                position_ = position;
            // A pause that came while this buffer was written has cleared the
            // levels already; they stay cleared until the resume.
            if (!paused_) {
                levelleft_ = std::min(peak[0], 1.0f);
                levelright_ = std::min(peak[1], 1.0f);
            }
        }
        if (!handoff(Callback::Loop, session))
            break;
    }
    if (running) {
        // At the natural end the buffered sound drains; after an error or a stop it is discarded.
        if (reachedend)
            Pa_StopStream(stream); // the last buffers are still to be heard
        else
            Pa_AbortStream(stream);
    }
    {
        const QMutexLocker streams(&AudioEngine::instance().streamlistlock());
        Pa_CloseStream(stream);
    }
    AudioEngine::instance().streamclosed();
    // These are the worker's last writes to the levels; they are atomics, so no lock is needed.
    levelleft_ = 0;
    levelright_ = 0;
    if (!error.isEmpty())
        seterror(error);
    // After a stop the owner is joining this thread and sees the end later.
    handoff(Callback::End, session);
}
