// From the release of the record button to the end of the upload, for a
// 10-second voice message, against uploading the same message file alone,
// both to the local chat server in one run. The recording hears noise played
// into a null sink of the benchmark's own, so the message has the size of one
// with speech rather than that of silence.

#include "../tests/ui/composertestutil.h"
#include "../tests/ui/widgetsof.h"
#include "benchutil.h"

#include "fileplayer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <sndfile.h>
#include <vector>

namespace {

QElapsedTimer runclock;
qint64 lastuploadend = 0; // nanoseconds on runclock

// The main window, noting when each transfer has ended.
class TimedForm : public TForm1 {
public:
    void IdHTTP1WorkEnd() override
    {
        TForm1::IdHTTP1WorkEnd();
        lastuploadend = runclock.nsecsElapsed();
    }
};

const int holdms = 10000;
const int rounds = 5;

// A null sink of this process, its default output, with its monitor as the
// default input: what is played here is recorded here.
class OwnSink {
public:
    OwnSink()
    {
        const QString name = QStringLiteral("voicebench%1").arg(QCoreApplication::applicationPid());
        QProcess pactl;
        pactl.start("pactl", {"load-module", "module-null-sink", "sink_name=" + name});
        if (pactl.waitForFinished() && pactl.exitCode() == 0)
            module_ = QString::fromLatin1(pactl.readAllStandardOutput().trimmed());
        qputenv("PULSE_SINK", name.toLatin1());
        qputenv("PULSE_SOURCE", (name + ".monitor").toLatin1());
    }
    ~OwnSink()
    {
        if (!module_.isEmpty())
            QProcess::execute("pactl", {"unload-module", module_});
    }
    bool ok() const { return !module_.isEmpty(); }

private:
    QString module_;
};

bool writenoise(const QString &path, double seconds)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    std::vector<float> samples(size_t(seconds * info.samplerate));
    for (float &s : samples)
        s = float(QRandomGenerator::global()->generateDouble() * 0.6 - 0.3);
    const bool ok =
        sf_writef_float(file, samples.data(), sf_count_t(samples.size())) == sf_count_t(samples.size());
    return sf_close(file) == 0 && ok;
}

// Plays the noise for as long as the button is held.
void playnoise(const QString &noise)
{
    FilePlayer player;
    player.open(noise);
    player.play();
    QTest::qWait(holdms);
    player.stop();
}

// Waits, as a user does after the start, until the record button can be
// pressed: the window reads the sound devices only after its first picture.
// Gives up after `ms`: with no input device it never can.
bool waitforrecordbutton(QWidget *button, int ms)
{
    class Watch : public QObject {
    public:
        explicit Watch(QEventLoop &loop) : loop_(loop) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::EnabledChange && static_cast<QWidget *>(watched)->isEnabled())
                loop_.quit();
            return false;
        }

    private:
        QEventLoop &loop_;
    };
    if (button->isEnabled())
        return true;
    QEventLoop loop;
    Watch watch(loop);
    button->installEventFilter(&watch);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    button->removeEventFilter(&watch);
    return button->isEnabled();
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    defaultservicesettings();
    const OwnSink sink;
    const QString noise = home.filePath("noise.wav");
    if (!sink.ok() || !writenoise(noise, holdms / 1000.0 + 2)) {
        std::fprintf(stderr, "no sink of its own (is PulseAudio running?)\n");
        return 1;
    }
    runclock.start();
    if (qEnvironmentVariableIsEmpty("VARNHOLM_CHATSERVER"))
        qputenv("VARNHOLM_CHATSERVER",
                QFile::encodeName(QCoreApplication::applicationDirPath() + "/../chatserver/chatserver"));

    const auto server = composer::startserver({"bob"});
    if (!server->isrunning()) {
        std::fprintf(stderr, "the local chat server did not start\n");
        return 1;
    }
    QDir(contacts::datafolder()).removeRecursively();
    QDir().mkpath(contacts::datafolder());
    writeall(contacts::datafolder() + "/own.ini",
             "OwnID=" + contacts::ownid +
                 "\r\nOwnEmail=alice@example.org\r\nOwnPWD=" + pwdtostored(contacts::ownpwd) + "\r\n");
    writeall(contacts::datafolder() + "/user.ini", contacts::record("Bob", "bob", 1, "chatpass1"));
    setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
    auto *w = new TimedForm;
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        std::fprintf(stderr, "the main window was not exposed\n");
    for (QTimer *t : {widgetsof(*w).Timer1, widgetsof(*w).Timer2, widgetsof(*w).Timer4})
        t->stop();
    contacts::selectcontact(w, "bob");
    if (!loggedin || !waitforrecordbutton(widgetsof(*w).Sound1, 60000)) {
        std::fprintf(stderr, "not logged in, or no sound input device (is PulseAudio running?)\n");
        return 1;
    }

    // Each recording is followed by the upload of its message file alone,
    // after as long a wait with the same noise playing: both start from a
    // machine that has spent ten seconds mostly waiting, and both end when
    // the service's answer begins.
    double best = 1e100, upload = 1e100;
    qint64 size = 0;
    const QString copy = home.filePath("upload.kvzmsg");
    for (int i = 0; i < rounds; ++i) {
        QTest::mousePress(widgetsof(*w).Sound1, Qt::LeftButton);
        // Started after the press: a recording stops what plays as it starts.
        playnoise(noise);
        lastuploadend = 0;
        const qint64 released = runclock.nsecsElapsed();
        QTest::mouseRelease(widgetsof(*w).Sound1, Qt::LeftButton);
        if (lastuploadend == 0 || !widgetsof(*w).Filetosend->text().isEmpty()) {
            std::fprintf(stderr, "the voice message was not sent\n");
            return 1;
        }
        best = std::min(best, double(lastuploadend - released) / 1e9);
        size = QFileInfo(sendfile).size();
        QFile::remove(copy);
        QFile::copy(sendfile, copy);

        playnoise(noise);
        lastuploadend = 0;
        const qint64 start = runclock.nsecsElapsed();
        if (msgsend(OwnID, OwnPWD, "bob", copy) != 0 || lastuploadend == 0) {
            std::fprintf(stderr, "the upload alone failed\n");
            return 1;
        }
        upload = std::min(upload, double(lastuploadend - start) / 1e9);
        composer::clearwaiting("bob", composer::peerpwd);
    }

    std::printf("voice message of %d s: %lld bytes uploaded\n", holdms / 1000, static_cast<long long>(size));
    report(QStringLiteral("release to upload finished"), best, QStringLiteral("upload alone"), upload, 1.5);
    setmodalanswer({});
    delete w;
    return 0;
}
