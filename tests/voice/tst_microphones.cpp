#include "audioengine.h"
#include "microphones.h"
#include "processexit.h"
#include "state.h"
#include "testseams.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>

// A PulseAudio server of the test's own with a null sink and a null source,
// which PortAudio lists as real input devices.
class PulseServer {
public:
    PulseServer()
    {
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || !runtime_.isValid())
            return;
        QFile::setPermissions(runtime_.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        process_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-L",
                                      "module-native-protocol-unix", "-L", "module-null-sink sink_name=vsink",
                                      "-L", "module-null-source source_name=vsource"});
        started_ = process_.waitForStarted();
        if (!started_)
            return;
        // A loaded machine may take a while to bring the server up; until then
        // pactl is refused.
        const QDeadlineTimer deadline(60000);
        QString waiting;
        bool refused = false;
        do {
            if (refused)
                QThread::msleep(100);
            waiting = pactl({"info"}, &refused);
        } while (refused && !deadline.hasExpired() && process_.state() == QProcess::Running);
        problem_ = waiting.isEmpty() ? pactl({"set-default-source", "vsource"}) : waiting;
        running_ = problem_.isEmpty();
    }
    // Ends it as the system would; answers what was wrong: a pactl command
    // that failed, its end before this stop, how it ended.
    QString stop()
    {
        QStringList problems{problem_};
        if (started_ && process_.state() == QProcess::NotRunning)
            problems += QStringLiteral("PulseAudio had ended before it was stopped");
        problems += endProcessChecked(process_);
        problems.removeAll(QString());
        return problems.join(QStringLiteral("; "));
    }
    bool running() const { return running_; }

private:
    // Answers what was wrong with how pactl ended (empty: nothing); `refused`
    // tells whether it only could not reach the server: status 1 and nothing
    // else wrong.
    static QString pactl(const QStringList &args, bool *refused = nullptr)
    {
        QProcess p;
        p.start("pactl", args);
        QByteArray output;
        const QString problem = waitForEndChecked(p, 60000, 0, &output);
        if (refused)
            *refused = processExitProblem(p, output, 0, 1).isEmpty();
        return problem.isEmpty() ? problem : "pactl " + args.join(' ') + ": " + problem;
    }

    QTemporaryDir runtime_;
    QProcess process_;
    bool started_ = false;
    bool running_ = false;
    QString problem_;
};

// PortAudio loads and unloads ALSA's plugins as it restarts; only the full
// unwinder finds the library frames that the leak suppressions name.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

class TestMicrophones : public QObject {
    Q_OBJECT
    std::unique_ptr<PulseServer> pulse;

    void startpulse()
    {
        if (!pulse)
            pulse = std::make_unique<PulseServer>();
    }
    static int starts() { return AudioEngine::instance().starts(); }

private slots:
    void cleanupTestCase()
    {
        const QString problem = pulse ? pulse->stop() : QString();
        pulse.reset();
        QCOMPARE(problem, QString());
    }

    void printable_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("printable");
        QTest::newRow("plain") << QByteArray("Microphone (USB Audio)") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("byte 127") << QByteArray("a\x7f") << true;
        QTest::newRow("blank and tilde") << QByteArray(" ~") << true;
        QTest::newRow("UTF-8 umlaut") << QByteArray("Mikrofon f\xc3\xbcr") << false;
        QTest::newRow("tab") << QByteArray("a\tb") << false;
        QTest::newRow("byte 31") << QByteArray("\x1f") << false;
    }
    void printable()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, printable);
        QCOMPARE(isprintable(name), printable);
    }

    void matching_data()
    {
        QTest::addColumn<QByteArrayList>("devices");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("storednumber");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("number");
        const QByteArrayList two{"pulse", "default"};
        QTest::newRow("present: number updated")
            << two << QByteArray("default") << 7 << QByteArray("default") << 1;
        QTest::newRow("gone: first device") << two << QByteArray("USB Mic") << 3 << QByteArray("pulse") << 0;
        QTest::newRow("case differs: first device")
            << two << QByteArray("Default") << 1 << QByteArray("pulse") << 0;
        QTest::newRow("nothing stored") << two << QByteArray() << -1 << QByteArray("pulse") << 0;
        QTest::newRow("no device: kept")
            << QByteArrayList{} << QByteArray("USB Mic") << 2 << QByteArray("USB Mic") << 2;
    }
    void matching()
    {
        QFETCH(QByteArrayList, devices);
        QFETCH(QByteArray, stored);
        QFETCH(int, storednumber);
        QFETCH(QByteArray, name);
        QFETCH(int, number);
        qint32 n = storednumber;
        matchmicrophone(devices, stored, n);
        QCOMPARE(stored, name);
        QCOMPARE(n, number);
    }

    void devices()
    {
        startpulse();
        if (!pulse->running())
            QSKIP("no PulseAudio server here");
        Microname = "a device that is gone";
        Micronummer = 5;
        QVERIFY(checkmicrophones());
        QCOMPARE(busy, 0);
        const QByteArrayList list = listmicrophones();
        QVERIFY(!list.isEmpty());
        QCOMPARE(Microname, list.first());
        QCOMPARE(Micronummer, 0);
        for (const QByteArray &name : list)
            QVERIFY(isprintable(name));
        // A stored device that is present only gets its number.
        Microname = list.last();
        QVERIFY(checkmicrophones());
        QCOMPARE(Microname, list.last());
        QCOMPARE(Micronummer, qint32(list.size() - 1));
    }

    // While a stream is open the list is read without restarting PortAudio,
    // and the engine stays up for its holder.
    void refreshkeepsstreams()
    {
        startpulse();
        AudioEngineHold hold;
        if (!hold.ok())
            QSKIP("PortAudio does not start here");
        const QByteArrayList before = AudioEngine::instance().inputdevicenames();
        AudioEngine::instance().streamopened();
        QCOMPARE(AudioEngine::instance().openstreams(), 1);
        QCOMPARE(listmicrophones().size(),
                 qsizetype(std::count_if(before.begin(), before.end(), isprintable)));
        AudioEngine::instance().streamclosed();
        QCOMPARE(AudioEngine::instance().openstreams(), 0);
        QCOMPARE(AudioEngine::instance().inputdevicenames(), before);
    }

    // PortAudio is started only to read devices that may have changed: a
    // sound server that comes is seen by the next reading, which starts
    // PortAudio once; an unchanged system is not read again. A reading while
    // a stream is open answers PortAudio's list as it started, and the next
    // one after the stream closed reads the devices anew.
    void readsonlywhatchanged()
    {
        QTemporaryDir nowhere;
        const QByteArray noserver = "unix:" + nowhere.filePath("no-sound-server").toUtf8();
        qputenv("PULSE_SERVER", noserver);
        int at = starts();
        const QByteArrayList without = listmicrophones();
        QCOMPARE(starts() - at, 1);
        at = starts();
        QCOMPARE(listmicrophones(), without);
        QCOMPARE(listmicrophones(false), without);
        QCOMPARE(starts(), at);

        qunsetenv("PULSE_SERVER");
        startpulse();
        if (!pulse->running())
            QSKIP("no PulseAudio server here");
        at = starts();
        const QByteArrayList with = listmicrophones();
        QCOMPARE(starts() - at, 1);
        QVERIFY2(with.size() > without.size(), with.join(", ").constData());
        QVERIFY(checkmicrophones());

        AudioEngineHold hold;
        QVERIFY(hold.ok());
        AudioEngine::instance().streamopened();
        qputenv("PULSE_SERVER", noserver);
        at = starts();
        QCOMPARE(listmicrophones(), with);
        QCOMPARE(starts(), at);
        AudioEngine::instance().streamclosed();
        // Held without a stream: restarted to read anew, and left running.
        QCOMPARE(listmicrophones(), without);
        QCOMPARE(starts() - at, 1);
        const QByteArrayList running = AudioEngine::instance().inputdevicenames();
        QCOMPARE(qsizetype(std::count_if(running.begin(), running.end(), isprintable)), without.size());
        qunsetenv("PULSE_SERVER");
    }

    // The seams' reset forgets the last reading, as a starting program has
    // none: the next listing reads the devices again.
    void readingforgottenbyreset()
    {
        const QByteArrayList known = listmicrophones();
        const int at = starts();
        QCOMPARE(listmicrophones(), known);
        QCOMPARE(starts(), at);
        resettestseams();
        QCOMPARE(listmicrophones(), known);
        QCOMPARE(starts() - at, 1);
    }
};

QTEST_GUILESS_MAIN(TestMicrophones)
#include "tst_microphones.moc"
