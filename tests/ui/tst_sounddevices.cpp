// The main window on a machine without sound devices: no sound server to
// reach (PulseAudio's address names a path where nothing listens, no JACK
// server runs) and ALSA with whatever cards the machine has, none on a build
// machine. Its start and its status refreshes with a contact selected write
// nothing of the sound libraries to standard error, and PortAudio is started
// only to read devices that may have changed.

#include "mainwindow.h"
#include "widgetsof.h"
#include "application.h"
#include "audioengine.h"
#include "cipher.h"
#include "contactitem.h"
#include "microphones.h"
#include "modal.h"
#include "servicesettings.h"
#include "state.h"
#include "uitestutil.h"

#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdio>
#include <unistd.h>

// Each start and stop of PortAudio loads and unloads ALSA's plugins; only the
// full unwinder finds the library frames that the leak suppressions name.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {

// Standard error goes into a file for the life of the capture; what came is
// handed on to the real standard error when the capture ends.
class StderrCapture {
public:
    StderrCapture()
    {
        if (!file_.open())
            return;
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(file_.handle(), 2);
    }
    ~StderrCapture() { finish(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    bool capturing() const { return saved_ >= 0; }

    QByteArrayList finish()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
            file_.seek(0);
            text_ = file_.readAll();
            std::fwrite(text_.constData(), 1, size_t(text_.size()), stderr);
        }
        QByteArrayList lines = text_.split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

private:
    QTemporaryFile file_;
    QByteArray text_;
    int saved_ = -1;
};

bool fromsoundlibraries(const QByteArray &line)
{
    static const QRegularExpression pattern(
        QStringLiteral("ALSA|jack|cannot connect to server|PortAudio|pa_linux|Expression '|snd_"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(QString::fromUtf8(line)).hasMatch();
}

} // namespace

class TestSoundDevices : public QObject {
    Q_OBJECT

    QString data; // the program's data folder

private slots:
    void initTestCase()
    {
        data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/") +
               QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(QDir().mkpath(data));
        QVERIFY(writeall(data + "/own.ini", "OwnID=alice\r\nOwnEmail=alice@example.org\r\nOwnPWD=" +
                                                pwdtostored("password1") + "\r\n"));
        QVERIFY(writeall(data + "/user.ini", "[User]\r\nAnna\r\nanna\r\n3\r\n\r\n\r\n\r\nfalse\r\n"));
        // The login at start-up fails at once: nothing listens there.
        baseurl = "https://127.0.0.1:9/chat/";
        setmodalanswer([](QDialog *) { return int(QDialog::Rejected); });
    }

    // The start reads the devices once, with no restart after that first
    // start; the refreshes that follow read them again only after the
    // system's sound configuration changed, once per change. Not one line of
    // ALSA, JACK or PortAudio reaches standard error meanwhile.
    void quietrefreshes()
    {
        const QString asoundrc = QDir::homePath() + "/.asoundrc";
        const int before = AudioEngine::instance().starts();
        StderrCapture capture;
        QVERIFY(capture.capturing());

        QPointer<TForm1> w = new TForm1;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTRY_VERIFY_WITH_TIMEOUT(!readingmicrophones(), 60000);
        QCOMPARE(AudioEngine::instance().starts() - before, 1);
        widgetsof(*w).Timer1->stop();
        widgetsof(*w).Timer2->stop();
        const QList<ContactItem *> items = w->contacts();
        QCOMPARE(items.size(), 1);
        widgetsof(*w).ListView1->setCurrentItem(items.first());

        // Every second refresh finds the configuration changed since the one
        // before; the refresh runs first, then this counter.
        const int refreshes = 13;
        int ticks = 0;
        int changes = 0;
        connect(widgetsof(*w).Timer4, &QTimer::timeout, w, [&] {
            ++ticks;
            if (ticks % 2 == 0 && ticks < refreshes) {
                ++changes;
                QVERIFY(writeall(asoundrc, "# " + QByteArray::number(changes) + "\n"));
            }
        });
        const int atstart = AudioEngine::instance().starts();
        widgetsof(*w).Timer4->setInterval(1);
        widgetsof(*w).Timer4->start();
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= refreshes, 60000);
        widgetsof(*w).Timer4->stop();
        QCOMPARE(changes, refreshes / 2);
        QCOMPARE(AudioEngine::instance().starts() - atstart, changes);
        QCOMPARE(widgetsof(*w).Sound1->isEnabled(), !listmicrophones(false).isEmpty());
        delete w;

        const QByteArrayList lines = capture.finish();
        for (const QByteArray &line : lines)
            QVERIFY2(!fromsoundlibraries(line), line.constData());
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("PULSE_SERVER", ("unix:" + home.path() + "/no-sound-server").toUtf8());
    TApplication app(argc, argv);
    defaultservicesettings();
    TestSoundDevices test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sounddevices.moc"
