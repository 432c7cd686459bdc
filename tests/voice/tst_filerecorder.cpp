#include "filerecorder.h"
#include "fileplayer.h"
#include "processexit.h"
#include "tonefile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// PulseAudio paces the sound in real time but may lag far behind on a loaded
// machine: waits for the sound to get somewhere are generous.
const int patience = 30000;

// A null sink of the test's own in the running PulseAudio, made this process's
// default sink and source (its monitor): a tone played here is recorded here,
// undisturbed by what other tests play meanwhile, and the server's defaults stay.
class ToneSink {
public:
    ToneSink()
    {
        name_ = QByteArray("voicetone") + QByteArray::number(::getpid());
        QProcess pactl;
        pactl.start("pactl", {"load-module", "module-null-sink", "sink_name=" + QString::fromLatin1(name_)});
        const bool done = pactl.waitForFinished();
        const QByteArray output = pactl.readAllStandardOutput();
        if (const QString problem = processExitProblem(pactl, output); done && problem.isEmpty())
            module_ = output.trimmed();
        else
            qWarning() << "pactl load-module:" << (done ? problem : QStringLiteral("no end"));
        qputenv("PULSE_SINK", name_);
        qputenv("PULSE_SOURCE", name_ + ".monitor");
    }
    ~ToneSink()
    {
        qunsetenv("PULSE_SINK");
        qunsetenv("PULSE_SOURCE");
        if (module_.isEmpty())
            return;
        QProcess pactl;
        pactl.start("pactl", {"unload-module", QString::fromLatin1(module_)});
        const bool done = pactl.waitForFinished();
        if (const QString problem = processExitProblem(pactl, pactl.readAll()); !done || !problem.isEmpty())
            qWarning() << "pactl unload-module:" << (done ? problem : QStringLiteral("no end"));
    }
    bool ok() const { return !module_.isEmpty(); }

private:
    QByteArray name_;
    QByteArray module_;
};

double seconds(const SF_INFO &info)
{
    return info.samplerate > 0 ? double(info.frames) / info.samplerate : 0;
}

} // namespace

// Stopping PortAudio unloads ALSA's plugins; only the full unwinder finds the
// library frames that the leak suppressions name.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

class TestFileRecorder : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Checks a finished recording: Ogg/Vorbis, 44100 Hz, mono, and answers its length in seconds.
    static double checkrecording(const QString &path)
    {
        SF_INFO info{};
        SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
        if (!file)
            return -1;
        sf_close(file);
        if (info.format != (SF_FORMAT_OGG | SF_FORMAT_VORBIS) || info.samplerate != 44100 ||
            info.channels != 1)
            return -1;
        return seconds(info);
    }

private slots:
    void recordsoggvorbis_data()
    {
        QTest::addColumn<bool>("completefirst");
        QTest::newRow("stop") << false;
        QTest::newRow("file completed, then stop") << true;
    }
    void recordsoggvorbis()
    {
        QFETCH(bool, completefirst);
        const QString path =
            dir_.filePath(QStringLiteral("voicemsg_26_12_13_07_00_0%1.ogg").arg(int(completefirst)));
        FileRecorder recorder;
        QVERIFY2(recorder.start(path), qPrintable(recorder.errorstring()));
        QVERIFY(recorder.isrecording());
        QVERIFY(QFile::exists(path));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedframes() >= FileRecorder::samplerate, patience);
        if (completefirst) {
            QVERIFY2(recorder.completefile(), qPrintable(recorder.errorstring()));
            // Whole before the device has gone: the caller may hand it on now.
            const double length = checkrecording(path);
            QCOMPARE(qRound64(length * FileRecorder::samplerate), recorder.recordedframes());
        }
        QVERIFY2(recorder.stop(), qPrintable(recorder.errorstring()));
        QVERIFY(!recorder.isrecording());
        // The file holds exactly the input taken in, up to the stop.
        const double length = checkrecording(path);
        QCOMPARE(qRound64(length * FileRecorder::samplerate), recorder.recordedframes());
        QVERIFY(!recorder.stop()); // nothing left to stop
        QVERIFY(!recorder.completefile());
    }

    // Leaving the scope while recording keeps a complete file.
    void destroyedrecorderfinishesfile()
    {
        const QString path = dir_.filePath("left.ogg");
        {
            FileRecorder recorder;
            QVERIFY(recorder.start(path));
            QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedframes() >= FileRecorder::samplerate / 4, patience);
        }
        QVERIFY(checkrecording(path) > 0.2);
    }

    // A file that cannot grow to its end (the size limit stops the last pages,
    // which only the close writes) is reported, not handed on as a recording.
    void lostendreported_data()
    {
        QTest::addColumn<bool>("completefirst");
        QTest::newRow("stop") << false;
        QTest::newRow("file completed, then stop") << true;
    }
    void lostendreported()
    {
        QFETCH(bool, completefirst);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(' ');
        const QString reference = dir_.filePath("reference" + tag + ".ogg");
        FileRecorder recorder;
        QVERIFY(recorder.start(reference));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedframes() >= FileRecorder::samplerate / 2, patience);
        QVERIFY(recorder.stop());
        const qint64 size = QFileInfo(reference).size();
        const qint64 referenceframes = recorder.recordedframes();

        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        rlimit small = old;
        small.rlim_cur = rlim_t(size - 50);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        const bool started = recorder.start(dir_.filePath("cut" + tag + ".ogg"));
        // Longer than the reference, so that its end cannot fit; no check may
        // return before the limit is lifted again.
        const bool recorded = QTest::qWaitFor(
            [&] { return !started || recorder.recordedframes() >= referenceframes * 8 / 5; }, patience);
        const bool complete = completefirst ? recorder.completefile() : recorder.stop();
        const QString error = recorder.errorstring();
        const bool stopped = recorder.stop();
        setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(started);
        QVERIFY(recorded);
        QVERIFY(!complete);
        QVERIFY(!error.isEmpty());
        if (completefirst) {
            // The answer stays that of the file.
            QVERIFY(!stopped);
            QCOMPARE(recorder.errorstring(), error);
        }
    }

    void refusespath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("existing file") << "file";
        QTest::newRow("link to a missing file") << "link";
        QTest::newRow("missing folder") << "nofolder";
        QTest::newRow("folder") << "folder";
    }
    void refusespath()
    {
        QFETCH(QString, kind);
        const QString path = dir_.filePath("refuse_" + kind);
        const QString target = dir_.filePath("linktarget_" + kind);
        QByteArray before;
        if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            before = "someone's data";
            file.write(before);
        } else if (kind == "link") {
            QVERIFY(QFile::link(target, path));
        } else if (kind == "folder") {
            QVERIFY(QDir(dir_.path()).mkdir("refuse_folder"));
        }
        const QString recordpath = kind == "nofolder" ? path + "/inner.ogg" : path;

        FileRecorder recorder;
        QVERIFY(!recorder.start(recordpath));
        QVERIFY(!recorder.errorstring().isEmpty());
        QVERIFY(!recorder.isrecording());
        if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
        }
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(path + "/inner.ogg"));
    }

    void secondstartrefused()
    {
        const QString first = dir_.filePath("first.ogg"), second = dir_.filePath("second.ogg");
        FileRecorder recorder;
        QVERIFY(recorder.start(first));
        QVERIFY(!recorder.start(second));
        QVERIFY(!QFile::exists(second));
        QVERIFY(recorder.isrecording());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedframes() >= FileRecorder::samplerate / 4, patience);
        QVERIFY(recorder.stop());
        QVERIFY(checkrecording(first) > 0.2);
    }

    void recordingstopsplayback()
    {
        const QString tone = dir_.filePath("playing.wav");
        QVERIFY(writetone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 6, 440, {0.5}));
        FilePlayer player;
        int ends = 0;
        connect(&player, &FilePlayer::ended, this, [&] { ++ends; });
        QVERIFY(player.open(tone));
        QVERIFY(player.play());
        QTRY_VERIFY_WITH_TIMEOUT(player.positionframes() > 0, patience);

        FileRecorder recorder;
        QVERIFY(!recorder.start(tone)); // a recording that cannot start leaves the playing alone
        QVERIFY(player.isplaying());
        QVERIFY(recorder.start(dir_.filePath("over.ogg")));
        QVERIFY(!player.isplaying());
        QTRY_COMPARE_WITH_TIMEOUT(ends, 1, patience);
        QTest::qWait(300);
        QCOMPARE(ends, 1);
        QVERIFY(recorder.stop());
    }

    // Players may start during a recording; one going away leaves the recording running.
    void playersandrecorderholdtheengineapart()
    {
        const QString tone = dir_.filePath("during.wav");
        QVERIFY(writetone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 6, 440, {0.5}));
        const QString path = dir_.filePath("during.ogg");
        FileRecorder recorder;
        QVERIFY(recorder.start(path));
        auto *first = new FilePlayer;
        FilePlayer second;
        QVERIFY(first->open(tone) && second.open(tone));
        QVERIFY(first->play() && second.play());
        QTRY_VERIFY_WITH_TIMEOUT(first->positionframes() > 0 && second.positionframes() > 0, patience);
        delete first;
        const qint64 position = second.positionframes();
        QTRY_VERIFY_WITH_TIMEOUT(second.positionframes() > position + 2 * FilePlayer::framesperbuffer,
                                 patience);
        second.stop();
        // The recording goes on taking in input after the players went.
        const qint64 recorded = recorder.recordedframes();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedframes() > recorded + 2 * FileRecorder::framesperbuffer &&
                                     recorder.recordedframes() > qint64(1.1 * FileRecorder::samplerate),
                                 patience);
        QVERIFY(recorder.isrecording());
        QVERIFY2(recorder.stop(), qPrintable(recorder.errorstring()));
        QVERIFY(checkrecording(path) > 1.0);
    }

    // What a player plays into the sink comes back through its monitor: the
    // recording holds the played tone's frequency above all others.
    void recordsplayedtone()
    {
        ToneSink sink;
        QVERIFY2(sink.ok(), "pactl could not load a null sink");
        const double frequency = 1000;
        const QString tone = dir_.filePath("tone1000.wav");
        QVERIFY(writetone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2.5, frequency, {0.5, 0.5}));
        const QString path = dir_.filePath("tone.ogg");

        FileRecorder recorder;
        QVERIFY2(recorder.start(path), qPrintable(recorder.errorstring()));
        FilePlayer player;
        int ends = 0;
        connect(&player, &FilePlayer::ended, this, [&] { ++ends; });
        QVERIFY(player.open(tone));
        QVERIFY(player.play());
        QTRY_COMPARE_WITH_TIMEOUT(ends, 1, patience);
        // The tone's last buffers still come back through the monitor.
        const qint64 recorded = recorder.recordedframes();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedframes() >= recorded + FileRecorder::samplerate * 3 / 10,
                                 patience);
        QVERIFY2(recorder.stop(), qPrintable(recorder.errorstring()));

        SF_INFO info;
        const std::vector<float> samples = readfirstchannel(path, &info);
        QVERIFY(samples.size() > 44100);
        float peak = 0;
        for (float s : samples)
            peak = std::max(peak, std::fabs(s));
        QVERIFY2(peak > 0.1, qPrintable(QString::number(peak)));
        const double target = tonepower(samples, 0, 44100, frequency);
        for (double other : {250.0, 500.0, 700.0, 1500.0, 2000.0, 3000.0, 5000.0}) {
            const double power = tonepower(samples, 0, 44100, other);
            QVERIFY2(target > 100 * power,
                     qPrintable(QStringLiteral("%1 Hz: %2 against %3").arg(other).arg(power).arg(target)));
        }
    }
};

QTEST_MAIN(TestFileRecorder)
#include "tst_filerecorder.moc"
