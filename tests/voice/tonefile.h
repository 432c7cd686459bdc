#pragma once

#include <QFile>
#include <QString>
#include <cmath>
#include <sndfile.h>
#include <vector>

// Writes a sine tone with libsndfile: `amplitudes` gives each channel's peak
// (its size is the channel count). False when libsndfile cannot write it.
inline bool writetone(const QString &path, int format, int rate, double seconds, double frequency,
                      const std::vector<double> &amplitudes)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = int(amplitudes.size());
    info.format = format;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const qint64 frames = qint64(seconds * rate);
    std::vector<float> buffer(size_t(frames) * amplitudes.size());
    for (qint64 f = 0; f < frames; ++f)
        for (size_t c = 0; c < amplitudes.size(); ++c)
            buffer[size_t(f) * amplitudes.size() + c] =
                float(amplitudes[c] * std::sin(2 * M_PI * frequency * double(f) / rate));
    const bool ok = sf_writef_float(file, buffer.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

// Reads a whole file as mono floats (the first channel); empty when unreadable.
inline std::vector<float> readfirstchannel(const QString &path, SF_INFO *info)
{
    *info = SF_INFO{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, info);
    if (!file)
        return {};
    std::vector<float> all(size_t(info->frames) * size_t(info->channels));
    const sf_count_t got = sf_readf_float(file, all.data(), info->frames);
    sf_close(file);
    std::vector<float> mono(static_cast<size_t>(got));
    for (sf_count_t f = 0; f < got; ++f)
        mono[size_t(f)] = all[size_t(f) * size_t(info->channels)];
    return mono;
}

// Power of one frequency in the samples (Goertzel).
inline double tonepower(const std::vector<float> &samples, size_t from, int rate, double frequency)
{
    const double coeff = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < samples.size(); ++i) {
        const double s0 = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}
