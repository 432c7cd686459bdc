// CPU the file player takes while it plays a 10-second voice message (Ogg/Vorbis)
// through the default output device, in percent of one core, beside the CPU of
// only decoding the same file and of an idle wait as long as the playing.
// Needs a sound server (the test set-up's PulseAudio null sink will do).

#include "benchutil.h"
#include "fileplayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <sndfile.h>
#include <sys/resource.h>
#include <vector>

namespace {

const int rate = 44100;
const double seconds = 10;

// User plus system time of the whole process, all threads included, in seconds.
double cpuseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately, then the microseconds are scaled, so 1 s
    // 250000 µs user and 0 s 500000 µs system give 1.75.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Speech-like test sound: a few tones whose loudness comes and goes, in stereo.
bool writevoicefile(const QString &path)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const qint64 frames = qint64(seconds * rate);
    // The samples are interleaved stereo, two floats per frame: 10 s at 44,100 Hz is 441,000
    // frames, 882,000 floats.
    std::vector<float> buffer(size_t(frames) * 2);
    for (qint64 f = 0; f < frames; ++f) {
        const double t = double(f) / rate;
        // The loudness swings between 0 and 1 three times a second.
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        // The three tones peak at 0.3 + 0.15 + 0.05 = 0.5, so after the envelope every sample
        // stays within -0.5 to 0.5.
        const double s =
            envelope * (0.3 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 660 * t) +
                        0.05 * std::sin(2 * M_PI * 1800 * t));
        buffer[size_t(f) * 2] = buffer[size_t(f) * 2 + 1] = float(s);
    }
    const bool ok = sf_writef_float(file, buffer.data(), frames) == frames;
    // The file is closed even when the write came up short; either failure gives false.
    return sf_close(file) == 0 && ok;
}

struct Usage {
    double cpu = 0;
    double wall = 0;
    // CPU in percent of one core: 0.2 s of CPU over 10 s of wall time gives 2; a zero wall time
    // gives 0.
    double percent() const { return wall > 0 ? 100 * cpu / wall : 0; }
};

template <typename Fn> Usage measure(Fn fn)
{
    QElapsedTimer timer;
    // CPU time is read before the timer starts and again after fn returns, so both figures cover
    // the same stretch.
    const double cpu = cpuseconds();
    timer.start();
    fn();
    return {cpuseconds() - cpu, double(timer.nsecsElapsed()) / 1e9};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("voicemsg.ogg");
    if (!writevoicefile(path)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }

    FilePlayer player;
    if (!player.open(path)) {
        std::fprintf(stderr, "cannot open the test file: %s\n", qPrintable(player.errorstring()));
        return 1;
    }
    int buffers = 0;
    // Counts each looped signal from the player; the total is printed as the number of buffers.
    QObject::connect(&player, &FilePlayer::looped, [&] { ++buffers; });
    bool failed = false;
    const Usage playing = measure([&] {
        QEventLoop loop;
        QObject::connect(&player, &FilePlayer::ended, &loop, &QEventLoop::quit);
        if (!player.play()) {
            failed = true;
            return;
        }
        loop.exec();
    });
    // An error string left after playing counts as a failure even when play succeeded.
    if (failed || !player.errorstring().isEmpty()) {
        std::fprintf(stderr, "cannot play: %s\n", qPrintable(player.errorstring()));
        return 1;
    }

    // Decoding alone, spread over the same stretch of time.
    const Usage decoding = measure([&] {
        SF_INFO info{};
        SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
        // One buffer holds framesperbuffer frames of every channel, the same size the player
        // reads.
        std::vector<float> buffer(size_t(FilePlayer::framesperbuffer) * size_t(info.channels));
        while (file && sf_readf_float(file, buffer.data(), FilePlayer::framesperbuffer) > 0) {
        }
        if (file)
            sf_close(file);
    });
    const Usage idle = measure([&] {
        QEventLoop loop;
        // The idle wait lasts as long as the playing did, so its CPU is the cost of an event loop
        // with nothing to do.
        QTimer::singleShot(int(playing.wall * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    });

    std::printf("played %.1f s of sound in %.1f s, %d buffers\n", seconds, playing.wall, buffers);
    report("player CPU while playing", playing.cpu, "decoding the same file", decoding.cpu);
    report("player CPU while playing", playing.cpu, "idle wait as long", idle.cpu);
    // Decoding's CPU is divided by the playing's wall time, not its own, so all three percentages
    // share one time base.
    const double decodingpercent = 100 * decoding.cpu / playing.wall;
    std::printf("player: %.2f %% of one core (limit 5 %%: %s); decoding alone: %.2f %%; idle: %.2f %%\n",
                playing.percent(), playing.percent() <= 5 ? "ok" : "OVER", decodingpercent, idle.percent());
    return 0;
}
