/*
 * Qt Test checks for the file player, its decoders and its time helpers, played through the real
 * sound output. Most tests write a 440 Hz sine file with libsndfile into a temporary folder, open
 * it in a FilePlayer, then watch the player's looped and ended signals through a CallbackLog while
 * polling its position, levels and state. The looped signals carry the progress one buffer at a
 * time, so many checks are stated in units of FilePlayer::framesperbuffer. Waits poll until their
 * condition holds, giving up only after patience.
 */
#include "fileplayer.h"
#include "sounddecoder.h"
#include "timetext.h"
#include "tonefile.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// PulseAudio paces the sound in real time but may lag far behind on a loaded
// machine: waits for the sound to get somewhere are generous.
const int patience = 30000;

// libsndfile format codes, each a container combined with an encoding, used as writetone's format
// argument.
const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
const int wavfloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
const int oggvorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
const int mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

// Counts a player's callbacks and keeps the levels and positions seen in them.
struct CallbackLog {
    // The connections use context as their receiver, so they are dropped when the log is
    // destroyed, and callbacks stop reaching it.
    explicit CallbackLog(FilePlayer *player)
    {
        QObject::connect(player, &FilePlayer::looped, &context, [this, player] {
            ++loops;
            // Each loop appends exactly one position, so positions.at(n) is the position seen in
            // the (n+1)th callback.
            positions.append(player->positionframes());
            left = player->levelleft();
            right = player->levelright();
        });
        QObject::connect(player, &FilePlayer::ended, &context, [this] { ++ends; });
    }
    QObject context;
    int loops = 0;
    int ends = 0;
    QList<qint64> positions;
    double left = -1, right = -1;
};

} // namespace

// Stopping PortAudio unloads ALSA's plugins; only the full unwinder finds the
// library frames that the leak suppressions name.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

class TestFilePlayer : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Writes the tone only when no file of that name exists yet, so later calls with the same name
    // get the first file whatever their arguments. The frequency is always 440 Hz, and a failed
    // write shows up later as a failed open.
    QString tone(const QString &name, int format, double seconds, const std::vector<double> &amplitudes,
                 int rate = 44100)
    {
        const QString path = dir_.filePath(name);
        if (!QFile::exists(path))
            writetone(path, format, rate, seconds, 440, amplitudes);
        return path;
    }

private slots:
    void timetext_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Expected text has hours, minutes and seconds as two digits each and milliseconds as
        // three.
        QTest::newRow("zero") << qint64(0) << "00:00:00.000";
        QTest::newRow("7.25 s") << qint64(7250) << "00:00:07.250";
        // ((1*60+2)*60+3)*1000+4 = 3723004 ms, so every field differs and a misplaced one is
        // caught.
        QTest::newRow("every field") << qint64(((1 * 60 + 2) * 60 + 3) * 1000 + 4) << "01:02:03.004";
        // 360000000 ms; the hours field widens to three digits instead of wrapping.
        QTest::newRow("100 hours") << qint64(100) * 3600000 << "100:00:00.000";
        // Negative durations read as zero.
        QTest::newRow("negative") << qint64(-5) << "00:00:00.000";
    }
    void timetext()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(::timetext(ms), text);
    }

    // A frame count past what fits once multiplied by 1000 is clamped first.
    void framesms_data()
    {
        // bound is the largest frame count that can be multiplied by 1000 without overflowing
        // qint64.
        constexpr qint64 largest = std::numeric_limits<qint64>::max();
        constexpr qint64 bound = largest / 1000;
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<int>("rate");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("none") << qint64(0) << 44100 << qint64(0);
        // 7*44100+11025 = 319725 frames; 319725*1000/44100 = 7250 ms.
        QTest::newRow("7.25 s") << qint64(7 * 44100 + 11025) << 44100 << qint64(7250);
        QTest::newRow("at the bound") << bound << 1 << bound * 1000;
        // Clamped to bound, so at rate 1 the result is bound*1000, the same as the row above.
        QTest::newRow("one past the bound") << bound + 1 << 1 << bound * 1000;
        // The count is clamped to bound first, then bound*1000 is divided by 44100.
        QTest::newRow("largest count, length unknown") << largest << 44100 << bound * 1000 / 44100;
        QTest::newRow("largest count, largest rate")
            << largest << std::numeric_limits<int>::max() << bound * 1000 / std::numeric_limits<int>::max();
        QTest::newRow("negative count") << qint64(-1) << 44100 << qint64(0);
        // A zero rate gives zero rather than a division by zero.
        QTest::newRow("no rate") << qint64(44100) << 0 << qint64(0);
    }
    void framesms()
    {
        QFETCH(qint64, frames);
        QFETCH(int, rate);
        QFETCH(qint64, ms);
        QCOMPARE(::framesms(frames, rate), ms);
    }

    // An AU stream of unknown size read from a pipe: libsndfile reports a
    // length of billions of billions of frames.
    void unknownlengthfromapipe()
    {
        // An 8000 Hz half-second AU file, whose header is patched below before the file is
        // streamed through a FIFO.
        const QString au = dir_.filePath(QStringLiteral("tone.au"));
        QVERIFY(writetone(au, SF_FORMAT_AU | SF_FORMAT_PCM_16, 8000, 0.5, 440, {0.5}));
        QFile in(au);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        bytes.replace(8, 4, QByteArray(4, '\xff')); // the data size: unknown
        const QString fifo = dir_.filePath(QStringLiteral("stream.au"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
        // thread while the player opens the reading end.
        std::thread writer([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
            if (fd >= 0) {
                // Smaller than the pipe's buffer: written at once, while the reader has it open.
                [[maybe_unused]] const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
                ::close(fd);
            }
        });
        // Runs on every exit, including a failed QVERIFY. The non-blocking read open must come
        // before the join, or join would wait forever on a writer still blocked in open. The
        // descriptor is closed only after the join.
        const auto release = qScopeGuard([&] {
            // A writer still waiting for a reader gets one.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
            writer.join();
            if (fd >= 0)
                ::close(fd);
        });

        FilePlayer player;
        QVERIFY2(player.open(fifo), qPrintable(player.errorstring()));
        QCOMPARE(player.samplerate(), 8000);
        // With the size unknown, the reported length is past bound, so lengthms relies on the
        // clamping checked in framesms.
        QVERIFY2(player.lengthframes() > std::numeric_limits<qint64>::max() / 1000,
                 qPrintable(QString::number(player.lengthframes())));
        const qint64 ms = player.lengthms();
        // bound*1000/8000, the clamped count converted at this stream's rate.
        QCOMPARE(ms, std::numeric_limits<qint64>::max() / 1000 * 1000 / 8000);
        // Seeking to that huge length must clamp like the length itself, giving the same
        // milliseconds.
        player.seek(player.lengthframes());
        QCOMPARE(player.positionms(), ms);
    }

    void openfails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("create");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("text") << QByteArray("this is not a sound file\n").repeated(200) << true;
        // The fixed seed makes the noise the same on every run; 65536/4 = 16384 words fill the
        // whole array.
        QByteArray noise(65536, 0);
        QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QTest::newRow("noise") << noise << true;
        // Only 16 bytes, the start of a WAV header with no format data after it.
        QTest::newRow("wav header only") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) << true;
    }
    void openfails()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, create);
        // The data tag names the file, so each row writes its own.
        const QString path = dir_.filePath(QStringLiteral("bad_%1").arg(QTest::currentDataTag()));
        if (create) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        FilePlayer player;
        CallbackLog seen(&player);
        QVERIFY(!player.open(path));
        QVERIFY(!player.errorstring().isEmpty());
        QVERIFY(!player.isopen());
        // A failed open leaves no length, and play then refuses to start.
        QCOMPARE(player.lengthframes(), 0);
        QVERIFY(!player.play());
        QVERIFY(!player.isplaying());
        // The wait gives any stray ended signal time to arrive before checking none came.
        QTest::qWait(100);
        QCOMPARE(seen.ends, 0);
    }

    void truncatedoggfails()
    {
        const QString whole = tone("whole.ogg", oggvorbis, 1, {0.5});
        QFile in(whole);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QString path = dir_.filePath("truncated.ogg");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Only the first 100 bytes of the one-second Ogg Vorbis file are copied.
        out.write(in.read(100)); // part of the first page: no complete header
        out.close();
        FilePlayer player;
        QVERIFY(!player.open(path));
    }

    // Every format plays to its end: the end comes once, with the position at the length.
    void playstoend_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("seconds");
        QTest::newRow("wav mono 22050") << wav16 << 22050 << 1 << 0.6;
        QTest::newRow("ogg stereo 44100") << oggvorbis << 44100 << 2 << 0.6;
        QTest::newRow("mp3 stereo 44100") << mp3 << 44100 << 2 << 0.6;
        QTest::newRow("wav no frames") << wav16 << 44100 << 1 << 0.0;
    }
    void playstoend()
    {
        QFETCH(int, format);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(double, seconds);
        const QString path = dir_.filePath(QStringLiteral("end_%1").arg(QTest::currentDataTag()));
        // Every channel has peak 0.5; a zero-second file has no frames at all.
        QVERIFY(writetone(path, format, rate, seconds, 440, std::vector<double>(size_t(channels), 0.5)));

        FilePlayer player;
        QVERIFY2(player.open(path), qPrintable(player.errorstring()));
        QCOMPARE(player.samplerate(), rate);
        QCOMPARE(player.channels(), channels);
        // Compressed formats may add or drop frames, so the length may differ by up to 5%:
        // 0.6*22050 = 13230 frames allow 661 either way, while the empty file must be exactly 0.
        const qint64 expected = qint64(seconds * rate);
        QVERIFY2(qAbs(player.lengthframes() - expected) <= expected / 20,
                 qPrintable(QString::number(player.lengthframes())));
        QCOMPARE(player.lengthms(), player.lengthframes() * 1000 / rate);

        CallbackLog seen(&player);
        QVERIFY2(player.play(), qPrintable(player.errorstring()));
        QVERIFY(player.isplaying());
        QTRY_COMPARE_WITH_TIMEOUT(seen.ends, 1, patience);
        QVERIFY(!player.isplaying());
        QCOMPARE(player.positionframes(), player.lengthframes());
        // At the end the left level is back to exactly zero.
        QCOMPARE(player.levelleft(), 0.0);
        QCOMPARE(seen.loops, seen.positions.size());
        // An empty file may end without any loop, so loop checks apply only when there were
        // frames.
        if (expected > 0) {
            QVERIFY(seen.loops >= 1);
            QVERIFY(std::is_sorted(seen.positions.begin(), seen.positions.end()));
            // The last level seen while playing is near the 0.5 peak.
            QVERIFY(seen.left > 0.3);
        }
        // A late second end would show up during this wait.
        QTest::qWait(300);
        QCOMPARE(seen.ends, 1);
        QVERIFY(player.errorstring().isEmpty());
    }

    // The fallback decoder on its own, since libsndfile reads MP3 files itself.
    void mpg123decoder()
    {
        const QString path = tone("tone.mp3", mp3, 1, {0.5, 0.5});
        QString error;
        auto decoder = openmpg123decoder(path, &error);
        QVERIFY2(decoder, qPrintable(error));
        QCOMPARE(decoder->samplerate(), 44100);
        QCOMPARE(decoder->channels(), 2);
        // Allows two MP3 frames of 1152 samples each of padding or delay around the one-second
        // length.
        QVERIFY(qAbs(decoder->lengthframes() - 44100) < 2 * 1152);
        std::vector<float> buffer(4096 * 2);
        qint64 total = 0, got = 0;
        float peak = 0;
        // Reads until read returns 0; the total must then match the reported length exactly.
        while ((got = decoder->read(buffer.data(), 4096)) > 0) {
            total += got;
            for (qint64 i = 0; i < got * 2; ++i)
                peak = std::max(peak, std::fabs(buffer[size_t(i)]));
        }
        QCOMPARE(got, 0);
        QCOMPARE(total, decoder->lengthframes());
        // The peak stays near the written 0.5 amplitude.
        QVERIFY(peak > 0.4 && peak < 0.6);
        // After seeking to half a second, 22050 frames remain, so a full 4096-frame read must
        // still succeed.
        QVERIFY(decoder->seek(22050));
        QCOMPARE(decoder->read(buffer.data(), 4096), 4096);

        // The fallback decoder refuses a WAV file and a missing path.
        QVERIFY(!openmpg123decoder(tone("tone.wav", wav16, 1, {0.5})));
        QVERIFY(!openmpg123decoder(dir_.filePath("nothing here")));
    }

    void pauseandresumekeepposition()
    {
        FilePlayer player;
        QVERIFY(player.open(tone("long.wav", wav16, 6, {0.5})));
        CallbackLog seen(&player);
        QVERIFY(player.play());
        // Pausing only once some frames have played makes sure the worker is running.
        QTRY_VERIFY_WITH_TIMEOUT(player.positionframes() > 0, patience);
        player.pause();
        QVERIFY(player.ispaused());
        QVERIFY(player.isplaying());
        QCOMPARE(player.levelleft(), 0.0);
        // Only the buffer being written when paused may still count.
        const qint64 atpause = player.positionframes();
        const int loopsatpause = seen.loops;
        QTest::qWait(1500);
        // During 1.5 s of pause, at most the one buffer already in progress may still produce a
        // callback and advance the position.
        QVERIFY(seen.loops - loopsatpause <= 1);
        QVERIFY(player.positionframes() - atpause <= FilePlayer::framesperbuffer);
        QCOMPARE(player.levelleft(), 0.0);

        const int loops = seen.loops;
        player.resume();
        QVERIFY(!player.ispaused());
        QTRY_VERIFY_WITH_TIMEOUT(seen.loops > loops, patience);
        // positions.at(loops) is the first position reported after resuming. It must lie past the
        // pause point, and by at most two buffers: the one in progress at the pause plus the first
        // after resuming.
        const qint64 resumed = seen.positions.at(loops);
        QVERIFY(resumed > atpause);
        QVERIFY(resumed <= atpause + 2 * FilePlayer::framesperbuffer);
        QCOMPARE(seen.ends, 0);
        player.stop();
        QTRY_COMPARE_WITH_TIMEOUT(seen.ends, 1, patience);
    }

    void seekmovesposition()
    {
        FilePlayer player;
        QVERIFY(player.open(tone("long.wav", wav16, 6, {0.5})));
        // 4*44100 = 176400 frames, four seconds into the six-second file.
        const qint64 ahead = 4 * 44100;
        player.seek(ahead); // before playing: playing starts there
        QCOMPARE(player.positionframes(), ahead);
        CallbackLog seen(&player);
        QVERIFY(player.play());
        QTRY_VERIFY_WITH_TIMEOUT(seen.loops > 0, patience);
        // The first callback reports the position after one buffer, counted from the seek.
        QCOMPARE(seen.positions.first(), ahead + FilePlayer::framesperbuffer);

        player.seek(44100); // while playing: back
        QCOMPARE(player.positionframes(), 44100);
        const int loops = seen.loops;
        // Waiting for two more callbacks, not one, lets a buffer begun before the seek pass first.
        QTRY_VERIFY_WITH_TIMEOUT(seen.loops > loops + 1, patience);
        QVERIFY(seen.positions.last() < ahead);

        // The file is long enough that the end is reached only because of this seek.
        player.seek(player.lengthframes() * 2); // past the end: clamped, and the end follows
        QCOMPARE(player.positionframes(), player.lengthframes());
        QTRY_COMPARE_WITH_TIMEOUT(seen.ends, 1, patience);
        QCOMPARE(player.positionframes(), player.lengthframes());
    }

    void volumescaleslevel_data()
    {
        QTest::addColumn<std::vector<double>>("amplitudes");
        QTest::addColumn<double>("volumeleft");
        QTest::addColumn<double>("volumeright");
        QTest::addColumn<double>("levelleft");
        QTest::addColumn<double>("levelright");
        const std::vector<double> stereo{0.8, 0.4};
        // Each expected level is the channel's peak times its clamped volume, such as 0.8*0.35 =
        // 0.28 and 0.4*0.35 = 0.14.
        QTest::newRow("stereo full") << stereo << 1.0 << 1.0 << 0.8 << 0.4;
        QTest::newRow("stereo 35") << stereo << 0.35 << 0.35 << 0.28 << 0.14;
        QTest::newRow("stereo left muted") << stereo << 0.0 << 1.0 << 0.0 << 0.4;
        // A mono file shows the same level on both sides.
        QTest::newRow("mono 50") << std::vector<double>{0.8} << 0.5 << 0.5 << 0.4 << 0.4;
        QTest::newRow("above 1 clamped") << stereo << 3.0 << 1.0 << 0.8 << 0.4;
        // With four channels the left level follows the first channel's 0.8 at volume 0.5, and the
        // muted right is 0.
        QTest::newRow("four channels, right muted")
            << std::vector<double>{0.8, 0.4, 0.6, 0.2} << 0.5 << 0.0 << 0.4 << 0.0;
    }
    void volumescaleslevel()
    {
        QFETCH(std::vector<double>, amplitudes);
        QFETCH(double, volumeleft);
        QFETCH(double, volumeright);
        QFETCH(double, levelleft);
        QFETCH(double, levelright);
        FilePlayer player;
        QVERIFY(
            player.open(tone(QStringLiteral("level%1.wav").arg(amplitudes.size()), wavfloat, 3, amplitudes)));
        player.setvolume(volumeleft, volumeright);
        CallbackLog seen(&player);
        QVERIFY(player.play());
        // Waits for two callbacks before reading the last reported level.
        QTRY_VERIFY_WITH_TIMEOUT(seen.loops >= 2, patience);
        QVERIFY2(qAbs(seen.left - levelleft) < 0.01, qPrintable(QString::number(seen.left)));
        QVERIFY2(qAbs(seen.right - levelright) < 0.01, qPrintable(QString::number(seen.right)));

        player.setvolume(1, 1); // takes effect on the next buffers
        const int loops = seen.loops;
        // Two more callbacks so that the level read comes from a buffer started after the change.
        QTRY_VERIFY_WITH_TIMEOUT(seen.loops >= loops + 2, patience);
        QVERIFY(qAbs(seen.left - amplitudes.front()) < 0.01);
    }

    // A stop ends playing at once; its end arrives once, later, on this thread. A
    // play started before that end was handled replaces it: the stale end is dropped.
    void stopendsonceandreplaces()
    {
        FilePlayer player;
        QVERIFY(player.open(tone("long.wav", wav16, 6, {0.5})));
        CallbackLog seen(&player);
        QVERIFY(player.play());
        QTRY_VERIFY_WITH_TIMEOUT(seen.loops >= 2, patience);
        player.stop();
        QVERIFY(!player.isplaying());
        // No end right after stop: it arrives later, once the event loop runs.
        QCOMPARE(seen.ends, 0);
        QTRY_COMPARE_WITH_TIMEOUT(seen.ends, 1, patience);
        const qint64 stopped = player.positionframes();
        QVERIFY(stopped > 0);
        QTest::qWait(300);
        QCOMPARE(seen.ends, 1);
        QCOMPARE(player.positionframes(), stopped);

        const int loops = seen.loops;
        QVERIFY(player.play()); // goes on from where it stopped
        QTRY_VERIFY_WITH_TIMEOUT(seen.loops > loops, patience);
        // Playing again resumes at the stop position; the first callback is one buffer later.
        QCOMPARE(seen.positions.at(loops), stopped + FilePlayer::framesperbuffer);

        player.stop();
        QVERIFY(player.play()); // before the stop's end was delivered
        // The end of the stop just before this play must not arrive during the wait, and playing
        // must go on.
        QTest::qWait(400);
        QCOMPARE(seen.ends, 1);
        QVERIFY(player.isplaying());
        player.stop();
        QTRY_COMPARE_WITH_TIMEOUT(seen.ends, 2, patience);
    }

    // What an owner does inside its callbacks must not dead-lock the worker
    // waiting for them, nor touch a player that is gone.
    void ownersactionsinsidecallbacks_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("stop in loop") << "stop-loop";
        QTest::newRow("pause in loop") << "pause-loop";
        QTest::newRow("delete in loop") << "delete-loop";
        QTest::newRow("delete in end") << "delete-end";
        QTest::newRow("play again in end") << "replay-end";
        QTest::newRow("open again in loop") << "open-loop";
    }
    void ownersactionsinsidecallbacks()
    {
        QFETCH(QString, action);
        const QString shortfile = tone("short.wav", wav16, 0.4, {0.5});
        // A QPointer turns null when the callback deletes the player, which the checks and the
        // final delete rely on.
        QPointer<FilePlayer> player = new FilePlayer;
        QVERIFY(player->open(shortfile));
        int loops = 0, ends = 0;
        connect(player, &FilePlayer::looped, this, [&] {
            // Each action runs once, on the second loop or the first end.
            if (++loops != 2)
                return;
            if (action == "stop-loop")
                player->stop();
            else if (action == "pause-loop")
                player->pause();
            else if (action == "delete-loop")
                delete player;
            else if (action == "open-loop")
                QVERIFY(player->open(shortfile));
        });
        connect(player, &FilePlayer::ended, this, [&] {
            if (++ends != 1)
                return;
            if (action == "delete-end") {
                delete player;
            } else if (action == "replay-end") {
                player->seek(0);
                QVERIFY(player->play());
            }
        });
        QVERIFY(player->play());
        QTRY_VERIFY_WITH_TIMEOUT(loops >= 2, patience);
        if (action == "stop-loop") {
            QTRY_COMPARE_WITH_TIMEOUT(ends, 1, patience);
        } else if (action == "pause-loop") {
            QTest::qWait(300);
            QCOMPARE(loops, 2);
            QVERIFY(player->ispaused());
            player->resume();
            QTRY_COMPARE_WITH_TIMEOUT(ends, 1, patience);
        } else if (action == "delete-loop") {
            QVERIFY(!player);
        } else if (action == "delete-end") {
            QTRY_COMPARE_WITH_TIMEOUT(ends, 1, patience);
            QVERIFY(!player);
        } else if (action == "replay-end") {
            QTRY_COMPARE_WITH_TIMEOUT(ends, 2, patience);
            // At least four loops means the replayed pass produced callbacks beyond those of the
            // first pass.
            QVERIFY(loops >= 4);
        } else if (action == "open-loop") {
            QTest::qWait(300);
            // After reopening inside a loop, the player is left stopped at the start of the new
            // file with no end delivered.
            QCOMPARE(ends, 0); // the new file's player has not played
            QVERIFY(!player->isplaying());
            QCOMPARE(player->positionframes(), 0);
        }
        // Gives late callbacks time to arrive before the player goes; deleting a null QPointer
        // does nothing.
        QTest::qWait(200);
        delete player;
    }

    void destroyedreceivergetsnothing()
    {
        FilePlayer player;
        QVERIFY(player.open(tone("long.wav", wav16, 6, {0.5})));
        int calls = 0;
        auto *owner = new QObject;
        connect(&player, &FilePlayer::looped, owner, [&] { ++calls; });
        connect(&player, &FilePlayer::ended, owner, [&] { ++calls; });
        QVERIFY(player.play());
        QTRY_VERIFY_WITH_TIMEOUT(calls > 0, patience);
        // Deleting the receiver drops its connections, so callbacks from then on must not reach
        // the lambdas and their captured counter.
        delete owner;
        const int before = calls;
        const qint64 position = player.positionframes();
        // Waiting for more than two buffers of progress shows that playing went on after the
        // receiver was gone.
        QTRY_VERIFY_WITH_TIMEOUT(player.positionframes() > position + 2 * FilePlayer::framesperbuffer,
                                 patience);
        player.stop();
        QTest::qWait(200);
        QCOMPARE(calls, before);
    }

    // Each player holds the sound system for itself: one going away leaves the other playing.
    void twoplayersareindependent()
    {
        const QString path = tone("long.wav", wav16, 6, {0.5});
        auto *first = new FilePlayer;
        FilePlayer second;
        QVERIFY(first->open(path));
        QVERIFY(second.open(path));
        QVERIFY(first->play());
        QVERIFY(second.play());
        QTRY_VERIFY_WITH_TIMEOUT(first->positionframes() > 0 && second.positionframes() > 0, patience);
        // Deleted while both are playing; the second must keep advancing with no error.
        delete first;
        const qint64 position = second.positionframes();
        QTRY_VERIFY_WITH_TIMEOUT(second.positionframes() > position + 2 * FilePlayer::framesperbuffer,
                                 patience);
        QVERIFY(second.isplaying());
        QVERIFY(second.errorstring().isEmpty());
    }

    void stopallstopsplayers()
    {
        const QString path = tone("long.wav", wav16, 6, {0.5});
        FilePlayer playing, paused, idle;
        CallbackLog seenplaying(&playing), seenpaused(&paused), seenidle(&idle);
        QVERIFY(playing.open(path) && paused.open(path) && idle.open(path));
        QVERIFY(playing.play() && paused.play());
        // Waiting for a loop makes sure the player to be paused is actually playing first.
        QTRY_VERIFY_WITH_TIMEOUT(seenpaused.loops > 0, patience);
        paused.pause();
        // Stops both the playing and the paused player at once; each gets one end, and the idle
        // player, never played, gets none.
        FilePlayer::stopall();
        QVERIFY(!playing.isplaying());
        QVERIFY(!paused.isplaying());
        QTRY_VERIFY_WITH_TIMEOUT(seenplaying.ends == 1 && seenpaused.ends == 1, patience);
        QCOMPARE(seenidle.ends, 0);
    }
};

QTEST_MAIN(TestFilePlayer)
#include "tst_fileplayer.moc"
