/*
 * Opens a sound file behind the SoundDecoder interface, so it can be read as interleaved float
 * frames. libsndfile is tried first and mpg123 second. Each open function checks the rate,
 * channels and length that its library reports before it hands out a decoder, and it closes its
 * library handle on every failure. From then on the decoder owns that handle and closes it when
 * destroyed. The mpg123 decoder learns its exact length by scanning the whole file at open time
 * and then seeking back to the start.
 */
#include "sounddecoder.h"

#include <QFile>
#include <mpg123.h>
#include <mutex>
#include <sndfile.h>

namespace {

// Rate, channels and length come from the SF_INFO that sf_open filled in; the handle is closed on
// destruction.
class SndfileDecoder : public SoundDecoder {
public:
    SndfileDecoder(SNDFILE *file, const SF_INFO &info) : file_(file), info_(info) {}
    ~SndfileDecoder() override { sf_close(file_); }
    int samplerate() const override { return info_.samplerate; }
    int channels() const override { return info_.channels; }
    qint64 lengthframes() const override { return info_.frames; }
    qint64 read(float *buffer, qint64 frames) override
    {
        const sf_count_t got = sf_readf_float(file_, buffer, frames);
        // A short or zero count means the end of the file, unless libsndfile has an error set;
        // only then is -1 answered.
        if (got <= 0 && sf_error(file_) != SF_ERR_NO_ERROR)
            return -1;
        return got;
    }
    bool seek(qint64 frame) override { return sf_seek(file_, frame, SEEK_SET) >= 0; }

private:
    SNDFILE *file_;
    SF_INFO info_;
};

// Holds an mpg123 handle opened for 32-bit float output; the format and length measured at open
// stay fixed.
class Mpg123Decoder : public SoundDecoder {
public:
    Mpg123Decoder(mpg123_handle *handle, long rate, int channels, qint64 length)
        : handle_(handle), rate_(int(rate)), channels_(channels), length_(length)
    {
    }
    ~Mpg123Decoder() override
    {
        mpg123_close(handle_);
        mpg123_delete(handle_);
    }
    int samplerate() const override { return rate_; }
    int channels() const override { return channels_; }
    qint64 lengthframes() const override { return length_; }
    qint64 read(float *buffer, qint64 frames) override
    {
        // mpg123 counts bytes, not frames. With 2 channels a frame is 8 bytes, so a request for
        // 4096 frames asks for 32768 bytes, and the bytes read are turned back into whole frames
        // at the end.
        const size_t framebytes = size_t(channels_) * sizeof(float);
        auto *out = reinterpret_cast<unsigned char *>(buffer);
        size_t filled = 0;
        const size_t want = size_t(frames) * framebytes;
        while (filled < want) {
            size_t done = 0;
            // mpg123_read may deliver fewer bytes than asked, so the loop keeps asking until the
            // request is filled, the stream ends or an error comes.
            const int rc = mpg123_read(handle_, out + filled, want - filled, &done);
            filled += done;
            if (rc == MPG123_DONE)
                break;
            if (rc == MPG123_NEW_FORMAT) {
                // A stream that changes its rate or channels midway cannot go on
                // through an output opened for the first format.
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat(handle_, &rate, &channels, &encoding);
                if (rate != rate_ || channels != channels_)
                    return filled >= framebytes ? qint64(filled / framebytes) : -1;
                continue;
            }
            // Frames decoded before the error are still answered; -1 comes only when not one whole
            // frame was filled.
            if (rc != MPG123_OK)
                return filled >= framebytes ? qint64(filled / framebytes) : -1;
        }
        return qint64(filled / framebytes);
    }
    bool seek(qint64 frame) override { return mpg123_seek(handle_, off_t(frame), SEEK_SET) >= 0; }

private:
    mpg123_handle *handle_;
    int rate_;
    int channels_;
    qint64 length_;
};

QString sferror(SNDFILE *file)
{
    return QString::fromUtf8(sf_strerror(file));
}

} // namespace

std::unique_ptr<SoundDecoder> opensndfiledecoder(const QString &path, QString *error)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        if (error)
            *error = sferror(nullptr);
        return nullptr;
    }
    // A file that opens but reports no rate, no channels or a negative length is refused, and its
    // handle is closed.
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
        sf_close(file);
        if (error)
            *error = QStringLiteral("no usable sound format");
        return nullptr;
    }
    return std::make_unique<SndfileDecoder>(file, info);
}

std::unique_ptr<SoundDecoder> openmpg123decoder(const QString &path, QString *error)
{
    static std::once_flag initonce;
    std::call_once(initonce, [] { mpg123_init(); });

    // Every failure after mpg123_new goes through here: it records the reason and closes and
    // deletes the handle when there is one.
    auto fail = [error](mpg123_handle *handle, const QString &text) -> std::unique_ptr<SoundDecoder> {
        if (error)
            *error = text;
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
        return nullptr;
    };
    int rc = MPG123_OK;
    mpg123_handle *handle = mpg123_new(nullptr, &rc);
    if (!handle)
        return fail(nullptr, QString::fromUtf8(mpg123_plain_strerror(rc)));
    // Added to the defaults, which keep gapless decoding on.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0);
    if (mpg123_open(handle, QFile::encodeName(path).constData()) != MPG123_OK)
        return fail(handle, QString::fromUtf8(mpg123_strerror(handle)));
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK)
        return fail(handle, QString::fromUtf8(mpg123_strerror(handle)));
    // With the float flag set above, the output is expected as 32-bit float; any other encoding
    // would not match the floats that read() fills, so the file is refused.
    if (rate <= 0 || channels <= 0 || encoding != MPG123_ENC_FLOAT_32)
        return fail(handle, QStringLiteral("no usable sound format"));
    // The exact length needs one pass over the frames; the decoder starts over afterwards.
    if (mpg123_scan(handle) != MPG123_OK)
        return fail(handle, QString::fromUtf8(mpg123_strerror(handle)));
    const off_t length = mpg123_length(handle);
    // A length of 0 or less counts as no frames; the seek returns the decoder to frame 0 after the
    // scan.
    if (length <= 0 || mpg123_seek(handle, 0, SEEK_SET) < 0)
        return fail(handle, QStringLiteral("no MPEG audio frames"));
    return std::make_unique<Mpg123Decoder>(handle, rate, channels, qint64(length));
}

// When neither library reads the file, libsndfile's reason is reported, since mpg123's is not
// kept.
std::unique_ptr<SoundDecoder> opensounddecoder(const QString &path, QString *error)
{
    QString sferr;
    if (auto decoder = opensndfiledecoder(path, &sferr))
        return decoder;
    if (auto decoder = openmpg123decoder(path))
        return decoder;
    if (error)
        *error = sferr;
    return nullptr;
}
