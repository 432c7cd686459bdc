#pragma once

#include <QString>
#include <memory>

// A sound file read as interleaved 32-bit float frames. Not thread-safe: one
// thread at a time uses a decoder.
class SoundDecoder {
public:
    virtual ~SoundDecoder() = default;
    virtual int samplerate() const = 0;
    virtual int channels() const = 0;
    virtual qint64 lengthframes() const = 0;
    // Reads up to `frames` frames into `buffer` (frames × channels floats);
    // answers the frames read, 0 at the end, -1 on a decoding error.
    virtual qint64 read(float *buffer, qint64 frames) = 0;
    virtual bool seek(qint64 frame) = 0;
};

// libsndfile first; mpg123 for a file libsndfile cannot read. Null, with the
// reason in `error`, when neither reads it.
std::unique_ptr<SoundDecoder> opensounddecoder(const QString &path, QString *error = nullptr);
std::unique_ptr<SoundDecoder> opensndfiledecoder(const QString &path, QString *error = nullptr);
std::unique_ptr<SoundDecoder> openmpg123decoder(const QString &path, QString *error = nullptr);
