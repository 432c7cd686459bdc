#include "composertestutil.h"
#include "widgetsof.h"

#include "../voice/tonefile.h"
#include "datafolder.h"
#include "messageentry.h"
#include "fileplayer.h"
#include "fileutils.h"
#include "msgfolders.h"
#include "processexit.h"
#include "timetext.h"
#include "voicemsg.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

using namespace contacts;
using namespace composer;

namespace {

// The received message as the attachment extraction reads an entry.
struct ReceivedEntry : EntryLink {
    ReceivedEntry(QString f, QString n, QString p) : file(std::move(f)), name(std::move(n)), pwd(std::move(p))
    {
    }
    QString msgfile() const override { return file; }
    QString anhang() const override { return name; }
    QString msgpwd() const override { return pwd; }
    QString file, name, pwd;
};

// Format, rate, channels and length in seconds of a sound file; -1 seconds when unreadable.
struct SoundInfo {
    int format = 0, rate = 0, channels = 0;
    double seconds = -1;
    qint64 frames = 0;
};
SoundInfo soundinfo(const QString &path)
{
    SF_INFO info{};
    SoundInfo result;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return result;
    sf_close(file);
    result = {info.format, info.samplerate, info.channels,
              info.samplerate ? double(info.frames) / info.samplerate : 0, info.frames};
    return result;
}

QStringList voicefiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("voicemsg_*.ogg")}, QDir::Files);
}

// Set in the child process that runs with no sound device.
const char *const nodeviceenv = "VARNHOLM_TEST_NO_SOUND_DEVICE";

} // namespace

// Stopping PortAudio unloads ALSA's plugins; only the full unwinder finds the
// library frames that the leak suppressions name.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

class TestRecorder : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server;
    QPointer<TForm1> w;
    QTemporaryDir files;
    QStringList boxes;

    bool childrun() const { return qEnvironmentVariableIsSet(nodeviceenv); }

    // Alice's window with Bob selected.
    void start(const QByteArray &chatpwd = "chatpass1")
    {
        w = startwindow(record("Bob", "bob", 1, chatpwd));
        QVERIFY(w);
        for (QTimer *t : {widgetsof(*w).Timer1, widgetsof(*w).Timer2, widgetsof(*w).Timer4})
            t->stop();
        setmodalanswer([this](QDialog *d) {
            if (auto *box = qobject_cast<QMessageBox *>(d))
                boxes.append(box->text());
            return int(QDialog::Rejected);
        });
        selectcontact(w, "bob");
    }
    static QStringList folder(const QByteArray &id)
    {
        return QDir(contactfolder(id)).entryList({QStringLiteral("*.kvzmsg")}, QDir::Files, QDir::Name);
    }
    bool recordimage(int index) const
    {
        return sameicon(widgetsof(*w).Sound1->icon(), widgetsof(*w).ImageList3.icon(index));
    }

    // Holds the record button for about `ms` milliseconds.
    void hold(int ms)
    {
        QTest::mousePress(widgetsof(*w).Sound1, Qt::LeftButton);
        QTest::qWait(ms);
        QTest::mouseRelease(widgetsof(*w).Sound1, Qt::LeftButton);
    }
    // A player of the main window playing an 8-second tone; none when it does not start.
    QPointer<TPlaysnd1> playtone()
    {
        const QString tone = files.filePath("voicemsg_26_12_13_10_00_00.ogg");
        if (!QFile::exists(tone) && !writetone(tone, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 8, 440, {0.5}))
            return nullptr;
        QPointer<TPlaysnd1> player = new TPlaysnd1(w);
        player->playfile = QFile::encodeName(tone);
        player->show();
        // A dialog counts as active with its owner already: wait for its own turn.
        if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == player; }, patience) ||
            !player->player())
            return nullptr;
        return player;
    }
    // The recorder is idle again, whatever happened.
    void verifyidle()
    {
        QVERIFY(!recording);
        QCOMPARE(busy, 0);
        QVERIFY(recordimage(0));
        QVERIFY(!widgetsof(*w).Timer3->isActive());
        QVERIFY(!Wait1);
        QVERIFY(QDir(tempdir).entryList({QStringLiteral("recording-*")}, QDir::Dirs).isEmpty());
    }

private slots:
    void initTestCase()
    {
        if (childrun())
            return;
        server = startserver({"bob"});
        QVERIFY(server->isrunning());
        QVERIFY(files.isValid());
    }

    void init()
    {
        if (childrun() && QByteArray(QTest::currentTestFunction()) != "nodevicechild")
            QSKIP("the child run checks the missing device only");
        freshprogram();
        if (server)
            server->applytoservice();
        PWDatEntry = false;
        PlaySND = false;
        boxes.clear();
    }

    void cleanup()
    {
        setmodalanswer({});
        if (w)
            delete w;
        if (server) {
            FakeMainWindow fake;
            clearwaiting("bob", peerpwd);
        }
    }

    void clock_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << "00:00:00";
        QTest::newRow("tenths") << qint64(999) << "00:00:09";
        QTest::newRow("1 min 5.3 s") << qint64(65300) << "01:05:03";
        QTest::newRow("75.4 s") << qint64(75400) << "01:15:04";
        QTest::newRow("100 minutes") << qint64(6000000) << "100:00:00";
    }
    void clock()
    {
        QFETCH(qint64, elapsed);
        QFETCH(QString, text);
        QCOMPARE(recordclock(elapsed), text);
    }

    void filename()
    {
        const QString name = voicemsgname(QDateTime(QDate(2026, 1, 3), QTime(7, 5, 9)));
        QCOMPARE(name, QString("voicemsg_26_01_03_07_05_09.ogg"));
        QVERIFY(isvoicemsg(name));
    }

    // Held for two seconds with a text in the memo: the recording goes out
    // with the text as one message, reaches Bob through the service, and
    // plays in Bob's player.
    void recordsendandplay()
    {
        start();
        QVERIFY2(widgetsof(*w).Sound1->isEnabled(), "no sound input device: is PulseAudio running?");
        QTest::keyClicks(widgetsof(*w).MsgTxt, "Listen to this");

        QTest::mousePress(widgetsof(*w).Sound1, Qt::LeftButton);
        QVERIFY(recording);
        QVERIFY(busy > 0);
        QVERIFY(recordimage(1));
        QVERIFY(widgetsof(*w).Timer3->isActive());
        QVERIFY(Wait1);
        QCOMPARE(Wait1->Label1->text(), langtext.value(40));
        QVERIFY(Wait1->ProgressBar1->isVisible());
        // Recorded inside the program's own temporary folder, never a shared one.
        const QString recfilepath = QFile::decodeName(recfile);
        QVERIFY2(isinsidefolder(recfilepath, tempdir), qPrintable(recfilepath));
        QVERIFY(QFileInfo::exists(recfilepath));
        // A second press while recording changes nothing.
        w->Sound1MouseDown();
        QCOMPARE(QFile::decodeName(recfile), recfilepath);
        // Held until the clock shows two seconds; a loaded machine may let it
        // skip a whole second between two looks.
        QTRY_VERIFY_WITH_TIMEOUT(Wait1 && Wait1->Label2->text() >= QStringLiteral("00:02:00"), patience);
        QTest::mouseRelease(widgetsof(*w).Sound1, Qt::LeftButton);
        verifyidle();
        QVERIFY(boxes.isEmpty());
        QVERIFY(widgetsof(*w).StatusBar1Panels[4]->text().isEmpty());

        // The finished file stays in the temporary folder as it was attached.
        const QStringList recorded = voicefiles(tempdir);
        QCOMPARE(recorded.size(), 1);
        const QString name = recorded.first();
        QCOMPARE(name, QFileInfo(recfilepath).fileName());
        const SoundInfo info = soundinfo(QDir(tempdir).filePath(name));
        QCOMPARE(info.format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
        QCOMPARE(info.rate, 44100);
        QVERIFY2(info.seconds > 1.0 && info.seconds < 8.0, qPrintable(QString::number(info.seconds)));

        // Sent: one message with text and recording, the composer empty.
        QCOMPARE(folder("bob"), QStringList{"0-bob.kvzmsg"});
        QVERIFY(widgetsof(*w).MsgTxt->toPlainText().isEmpty());
        QVERIFY(widgetsof(*w).Filetosend->text().isEmpty());
        QCOMPARE(w->view()->eintraege().size(), 1);
        QCOMPARE(w->view()->eintraege().first()->anhang(), name);
        QCOMPARE(readmsgtext("bob", 0, "chatpass1"), QByteArray("Listen to this"));

        // Bob fetches it into his own data folder and plays it there.
        const QByteArray sent = readall(QDir(tempdir).filePath(name));
        const QByteArrayList forbob = waiting("bob", peerpwd);
        QCOMPARE(forbob.size(), 1);
        const TestDataFolder bobdata;
        makecontactfolders("alice");
        const QString received = msgfilepath("alice", 0);
        QVERIFY(getmsg("bob", peerpwd, forbob.first().left(forbob.first().indexOf('|')), received, "alice") >
                0);
        const QString played = extractanhang(ReceivedEntry(received, name, "chatpass1"));
        QVERIFY(!played.isEmpty());
        QVERIFY(isinsidefolder(played, tempdir));
        QCOMPARE(readall(played), sent);

        QPointer<TPlaysnd1> player = new TPlaysnd1;
        player->Label1->setText(name);
        player->playfile = QFile::encodeName(played);
        player->show();
        QVERIFY(QTest::qWaitForWindowActive(player));
        QCOMPARE(player->llength->text(), timetext(info.frames * 1000 / info.rate));
        QTRY_VERIFY_WITH_TIMEOUT(!player || player->TrackBar2->value() > 0, patience);
        // It plays to the end and closes itself.
        QTRY_VERIFY_WITH_TIMEOUT(!player, patience);
    }

    // Not logged in: the recording is attached but not sent; the composer's
    // play button opens it in the player just above the attachment field.
    void attachedwhennotloggedin()
    {
        start();
        QVERIFY(widgetsof(*w).Sound1->isEnabled());
        loggedin = false;
        hold(1200);
        verifyidle();
        const QString attached = widgetsof(*w).Filetosend->text();
        QVERIFY(isinsidefolder(attached, tempdir));
        QVERIFY(isvoicemsg(QFileInfo(attached).fileName()));
        QVERIFY(soundinfo(attached).seconds > 0.3);
        QVERIFY(folder("bob").isEmpty());
        QVERIFY(waiting("bob", peerpwd).isEmpty());

        QPoint corner, expected;
        QString label;
        QPointer<TPlaysnd1> shown;
        bool ended = false;
        setmodalanswer([&](QDialog *d) {
            auto *player = qobject_cast<TPlaysnd1 *>(d);
            if (!player)
                return int(QDialog::Rejected);
            // Kept until the seam has answered for it.
            player->setAttribute(Qt::WA_DeleteOnClose, false);
            shown = player;
            label = player->Label1->text();
            player->show();
            corner = player->pos();
            expected =
                widgetsof(*w).Filetosend->mapToGlobal(widgetsof(*w).Filetosend->contentsRect().topLeft()) -
                QPoint(0, player->height());
            // It plays to the end and closes itself.
            ended = QTest::qWaitFor([&] { return !player->isVisible(); }, patience);
            return int(QDialog::Accepted);
        });
        w->play1Click();
        QVERIFY(shown);
        delete shown;
        QVERIFY(ended);
        QCOMPARE(label, QFileInfo(attached).fileName());
        QCOMPARE(corner, expected);
    }

    // A recording that cannot be made or moved is reported; nothing is sent
    // and the memo keeps its text.
    void failurereported_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("no temporary folder") << "notemp";
        QTest::newRow("target taken by a folder") << "target";
    }
    void failurereported()
    {
        QFETCH(QString, fault);
        start();
        QVERIFY(widgetsof(*w).Sound1->isEnabled());
        QTest::keyClicks(widgetsof(*w).MsgTxt, "Kept");
        QStringList blockers;
        const QString owntemp = tempdir;
        if (fault == "notemp") {
            // A file where the temporary folder should be.
            tempdir = files.filePath("notafolder");
            QVERIFY(writeall(tempdir, "x"));
        } else {
            // Every name the next seconds can give is a folder that a file cannot replace.
            const QDateTime now = QDateTime::currentDateTime();
            for (int s = 0; s < 30; ++s) {
                const QString path = QDir(tempdir).filePath(voicemsgname(now.addSecs(s)));
                QVERIFY(QDir().mkpath(path + "/inside"));
                blockers.append(path);
            }
        }
        hold(600);
        tempdir = owntemp;
        for (const QString &b : blockers)
            QDir(b).removeRecursively();
        verifyidle();
        QVERIFY(!widgetsof(*w).StatusBar1Panels[4]->text().isEmpty());
        QVERIFY(widgetsof(*w).Filetosend->text().isEmpty());
        QCOMPARE(widgetsof(*w).MsgTxt->toPlainText(), QString("Kept"));
        QVERIFY(folder("bob").isEmpty());
        QVERIFY(voicefiles(tempdir).isEmpty());
        QVERIFY(waiting("bob", peerpwd).isEmpty());
    }

    // A recording ends the playing of a voice message; the player keeps its
    // sound libraries and plays again after the recording.
    void recordingstopsplayback()
    {
        start();
        QVERIFY(widgetsof(*w).Sound1->isEnabled());
        loggedin = false; // attached only: no upload in this case
        QPointer<TPlaysnd1> player = playtone();
        QVERIFY(player);
        QTRY_VERIFY_WITH_TIMEOUT(player->TrackBar2->value() > 0, patience);

        QTest::mousePress(widgetsof(*w).Sound1, Qt::LeftButton);
        QVERIFY(recording);
        // The player's end arrives: play offered again, pause and stop off.
        QTRY_VERIFY_WITH_TIMEOUT(player->Button3->isEnabled() && !player->Button5->isEnabled(), patience);
        QVERIFY(!player->player()->isplaying());
        QTest::qWait(500);
        QTest::mouseRelease(widgetsof(*w).Sound1, Qt::LeftButton);
        verifyidle();
        QVERIFY(soundloaded);

        QTest::mouseClick(player->Button3, Qt::LeftButton);
        const qint64 from = player->player()->positionframes();
        QTRY_VERIFY_WITH_TIMEOUT(player->player()->positionframes() > from, patience);
        player->close();
        QTRY_VERIFY_WITH_TIMEOUT(!player, patience);
        QVERIFY(!soundloaded);
    }

    // A recording ends a paused voice message too; play then starts it afresh.
    void recordingendspause()
    {
        start();
        loggedin = false;
        QPointer<TPlaysnd1> player = playtone();
        QVERIFY(player);
        QTRY_VERIFY_WITH_TIMEOUT(player->TrackBar2->value() > 0, patience);
        QTest::mouseClick(player->Button5, Qt::LeftButton);
        hold(400);
        verifyidle();
        QTRY_VERIFY_WITH_TIMEOUT(!player->Button6->isEnabled(), patience);
        QCOMPARE(TPlaysnd1::tag(player->Button3), 0);
        QTest::mouseClick(player->Button3, Qt::LeftButton);
        QVERIFY(player->player()->isplaying());
        QTRY_VERIFY_WITH_TIMEOUT(player->player()->positionframes() > 0, patience);
        player->close();
    }

    // A release without a recording leaves a playing voice message alone
    // and attaches and sends nothing.
    void releasewithoutrecording()
    {
        start();
        QTest::keyClicks(widgetsof(*w).MsgTxt, "Only text");
        QPointer<TPlaysnd1> player = playtone();
        QVERIFY(player);
        QVERIFY(soundloaded);
        w->Sound1MouseUp();
        verifyidle();
        QVERIFY(widgetsof(*w).Filetosend->text().isEmpty());
        QCOMPARE(widgetsof(*w).MsgTxt->toPlainText(), QString("Only text"));
        QVERIFY(folder("bob").isEmpty());
        const qint64 at = player->player()->positionframes();
        QVERIFY(player->player()->isplaying());
        QTRY_VERIFY_WITH_TIMEOUT(player->player()->positionframes() > at, patience);
        player->close();
    }

    // A voice message that arrives in the open conversation plays by itself
    // when the setting asks for it, and its player closes at the end.
    void playsonarrival()
    {
        start({});
        playVoicemsginchat = true;
        const QString tone = files.filePath("voicemsg_26_12_13_10_00_02.ogg");
        QVERIFY(writetone(tone, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1.5, 440, {0.5}));
        QCOMPARE(sendas("bob", uploadcopy("", "voicemsg_26_12_13_10_00_02.ogg", readall(tone))), 0);
        w->Timer2Timer();
        QCOMPARE(folder("bob").size(), 1);
        QVERIFY(Playsnd1);
        QPointer<TPlaysnd1> player = Playsnd1.data();
        QCOMPARE(player->Label1->text(), QString("voicemsg_26_12_13_10_00_02.ogg"));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == player, patience);
        QCOMPARE(player->llength->text(), QString("00:00:01.500"));
        QTRY_VERIFY_WITH_TIMEOUT(!player || player->TrackBar2->value() > 0, patience);
        QTRY_VERIFY_WITH_TIMEOUT(!player, patience);
        QTRY_VERIFY_WITH_TIMEOUT(!soundloaded, patience);
    }

    // With no sound input device the record button stays disabled. PortAudio
    // reads its devices once, so a child process starts without any.
    void nodevice()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(nodeviceenv, "1");
        env.insert("PULSE_SERVER", "unix:/nonexistent/pulse");
        env.insert("JACK_NO_START_SERVER", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"nodevicechild"});
        // The child reads the system's certificates, which takes long in a sanitizer
        // build on a loaded machine; the test's own time limit bounds the wait.
        QVERIFY(child.waitForFinished(-1));
        const QByteArray output = child.readAll();
        QVERIFY2(processExitProblem(child, output).isEmpty() &&
                     output.contains("PASS   : TestRecorder::nodevicechild()"),
                 output.constData());
    }
    void nodevicechild()
    {
        if (!childrun())
            QSKIP("runs in the child process of nodevice");
        baseurl = "https://127.0.0.1:1/chat/"; // no service in the child
        w = startwindow(record("Bob", "bob"));
        QVERIFY(w);
        for (QTimer *t : {widgetsof(*w).Timer1, widgetsof(*w).Timer2, widgetsof(*w).Timer4})
            t->stop();
        selectcontact(w, "bob");
        loggedin = true;
        w->setbuttons();
        QVERIFY(!widgetsof(*w).Sound1->isEnabled());
        QVERIFY(widgetsof(*w).SelFiletoSend->isEnabled());
        w->Sound1MouseDown();
        QVERIFY(!recording);
        QVERIFY(recordimage(0));
        QCOMPARE(busy, 0);
        QVERIFY(!Wait1);
    }
};

CONTACTS_TEST_MAIN(TestRecorder)
#include "tst_recorder.moc"
