/*
 * Drives the main window TForm1 against a chat server fixture started once for the whole run. Each
 * test builds the window, whose construction reads the account and contact files from the data
 * folder and may log in. The test then shows it, which reads the settings, and closes it, which
 * saves them. init resets the program's global state and clears the data folder. It also routes
 * every modal dialog and shell open into lists instead of the screen, so tests compare what was
 * asked without a user. main points HOME and the XDG folders at a temporary folder, so the data
 * folder lies inside it.
 */
#include "mainwindow.h"
#include "widgetsof.h"
#include "waitwindow.h"
#include "accountrequests.h"
#include "audioengine.h"
#include "appinfo.h"
#include "application.h"
#include "chatserverfixture.h"
#include "cipher.h"
#include "contactitem.h"
#include "fakemainwindow.h"
#include "filedialog.h"
#include "freshprogram.h"
#include "modal.h"
#include "servicesettings.h"
#include "shellopen.h"
#include "state.h"
#include "uitestutil.h"
#include "windowinstances.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QStandardPaths>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <sys/stat.h>

namespace {

// The account that initTestCase registers on the fixture; the start-up rows log in with it.
const QByteArray ownid = "alice";
const QByteArray ownpwd = "password1";

// Returns the permission bits including setuid, setgid and sticky (07777), so 0700 and 0600
// compare exactly. When stat fails, for example on a missing path, it returns -1.
int filemode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Records every wait window shown: its first line and whether the login had
// already succeeded at that moment.
class WaitSpy : public QObject {
public:
    // Filters the events of every object in the application, so the Show event of any wait window
    // reaches eventFilter. The destructor removes the filter so that later tests are not watched.
    WaitSpy() { qApp->installEventFilter(this); }
    ~WaitSpy() override { qApp->removeEventFilter(this); }
    QStringList lines;
    // One entry per wait window shown, in the same order as lines: the global loggedin flag at its
    // Show event.
    QList<bool> loggedinatshow;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *w = qobject_cast<TWait1 *>(watched)) {
                lines.append(w->Label1->text());
                loggedinatshow.append(loggedin);
            }
        // Returns false so the event still reaches the window.
        return false;
    }
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server;
    QString data; // the program's data folder
    // Paths handed to the shell opener, in order. The opener set in init records them and reports
    // success without opening anything.
    QStringList opened;
    // Class names of each modal dialog run, in order, recorded by the answer from init or by a
    // test's own answer.
    QStringList dialogs;

    // Only constructs the window. Start-up work such as the login runs in the constructor, so
    // tests check its effects before show. cleanup deletes through Form1 any window a test leaves
    // behind.
    QPointer<TForm1> start()
    {
        auto *w = new TForm1;
        return w;
    }
    // Waits until the window is exposed, so the geometry and the settings read on show are in
    // place before any check.
    void show(TForm1 *w)
    {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    // The window is deleted after closing, which turns the pointer null. Waiting for that lets the
    // shut-down saving finish before the files are read.
    void closeandwait(QPointer<TForm1> &w)
    {
        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), patience);
    }
    QString file(const QString &name) const { return data + QLatin1Char('/') + name; }
    // Builds an own.ini as the program stores it, with the password in the form pwdtostored gives.
    // startup uses this to store a wrong password that fails the login.
    static QByteArray owncontent(const QByteArray &id, const QByteArray &pwd)
    {
        return "OwnID=" + id + "\r\nOwnEmail=alice@example.org\r\nOwnPWD=" + pwdtostored(pwd) + "\r\n";
    }

private slots:
    // Starts the server once for all tests and registers the account through a fake main window,
    // so later start-ups can log in. data is the program's data folder, named after the test
    // binary, under the generic data location.
    void initTestCase()
    {
        server = std::make_unique<ChatServerFixture>();
        QVERIFY(server->isrunning());
        server->applytoservice();
        FakeMainWindow fake;
        QCOMPARE(newuser(ownid, ownpwd, "alice@example.org", false), 0);
        data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/") +
               QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    }

    // Runs before each test. freshprogram resets the program's state, and the service is pointed
    // at the shared server again because updatelaunch applies another one. The data folder is
    // removed so each test is a first start, and every dialog is answered Rejected unless the test
    // sets its own answer.
    void init()
    {
        freshprogram();
        server->applytoservice();
        setshellopener([this](const QString &path) {
            opened.append(path);
            return true;
        });
        QDir(data).removeRecursively();
        opened.clear();
        dialogs.clear();
        setmodalanswer([this](QDialog *d) {
            dialogs.append(QString::fromLatin1(d->metaObject()->className()));
            return int(QDialog::Rejected);
        });
    }

    // Clears the modal answer first, so no later dialog reaches a test's lambda whose captured
    // locals are gone. Then it deletes a window the test left open.
    void cleanup()
    {
        setmodalanswer({});
        if (Form1)
            delete Form1;
    }

    // own is the content of own.ini (empty means no file). With no ID the account dialog TUsermgm
    // opens, and with an ID but no password TEnterpwd1 opens. With both stored no dialog opens and
    // the login runs at once. A password without an ID opens no dialog and tries no login.
    void startup_data()
    {
        QTest::addColumn<QByteArray>("own");
        QTest::addColumn<QByteArray>("entered"); // what the dialog fills in, or nothing
        QTest::addColumn<QString>("dialog");     // the dialog that opens, or none
        QTest::addColumn<bool>("waitshown");
        QTest::addColumn<bool>("login");
        QTest::newRow("first start, dialog cancelled")
            << QByteArray() << QByteArray() << "TUsermgm" << false << false;
        QTest::newRow("first start, account entered") << QByteArray() << ownpwd << "TUsermgm" << true << true;
        QTest::newRow("ID without password, entered")
            << QByteArray("OwnID=alice\r\n") << ownpwd << "TEnterpwd1" << true << true;
        QTest::newRow("ID without password, cancelled")
            << QByteArray("OwnID=alice\r\n") << QByteArray() << "TEnterpwd1" << false << false;
        QTest::newRow("both stored") << owncontent(ownid, ownpwd) << QByteArray() << "" << true << true;
        QTest::newRow("both stored, wrong password")
            << owncontent(ownid, "wrongpass") << QByteArray() << "" << true << false;
        QTest::newRow("password without ID")
            << QByteArray("OwnPWD=" + pwdtostored(ownpwd) + "\r\n") << QByteArray() << "" << false << false;
    }
    void startup()
    {
        QFETCH(QByteArray, own);
        QFETCH(QByteArray, entered);
        QFETCH(QString, dialog);
        QFETCH(bool, waitshown);
        QFETCH(bool, login);
        QVERIFY(QDir().mkpath(data));
        if (!own.isEmpty())
            QVERIFY(writeall(file("own.ini"), own));
        int pwdmode = -1;
        QString pwdcaption;
        // Records each dialog's class, and for the password dialog its mode and title. A nonempty
        // entered column sets the global OwnID and OwnPWD as the dialog would and accepts; an
        // empty one rejects.
        setmodalanswer([&](QDialog *d) {
            dialogs.append(QString::fromLatin1(d->metaObject()->className()));
            if (auto *p = qobject_cast<TEnterpwd1 *>(d)) {
                pwdmode = p->mode;
                pwdcaption = p->windowTitle();
            }
            if (entered.isEmpty())
                return int(QDialog::Rejected);
            OwnID = ownid;
            OwnPWD = entered;
            return int(QDialog::Accepted);
        });
        WaitSpy spy;
        QPointer<TForm1> w = start();
        // Construction alone has run the dialogs, since the window is not shown yet.
        QCOMPARE(dialogs, dialog.isEmpty() ? QStringList() : QStringList{dialog});
        if (dialog == "TEnterpwd1") {
            QCOMPARE(pwdmode, 3);
            QCOMPARE(pwdcaption, QStringLiteral("Enter password for login"));
        }
        // The start-up login shows the wait window before it logs in, and closes it.
        QCOMPARE(spy.lines, waitshown ? QStringList{"Please wait..."} : QStringList());
        // The account dialog's button logs in by itself before the start-up does.
        if (waitshown && dialog != "TUsermgm")
            QCOMPARE(spy.loggedinatshow, QList<bool>{false});
        // The wait window global is null again once the start-up is over.
        QVERIFY(Wait1.isNull());
        QCOMPARE(loggedin, login);
        // Timer1 runs only when a login was tried and failed, as in the wrong-password row. A
        // successful login or no attempt leaves it stopped.
        const bool attempted = waitshown || dialog == "TUsermgm";
        QCOMPARE(widgetsof(*w).Timer1->isActive(), attempted && !login);
        // After a full start the title carries the program file version. Tests whose start-up
        // stops see the plain Form1 instead.
        QCOMPARE(w->windowTitle(),
                 QStringLiteral("Varnholm - V. ") + QString::fromLatin1(programfileversion()));
        QCOMPARE(widgetsof(*w).Timer2->interval(), 5000);
        QVERIFY(widgetsof(*w).Timer2->isActive() && widgetsof(*w).Timer4->isActive());
        // Timer5, which updatelaunch shows closing the window, stays stopped on a normal start.
        QVERIFY(!widgetsof(*w).Timer3->isActive() && !widgetsof(*w).Timer5->isActive());
        QCOMPARE(widgetsof(*w).ListView1->topLevelItemCount(), 0);
        show(w);
        // Without a settings file the window keeps the bounds of its layout.
        QCOMPARE(w->size(), QSize(1194, 743));
        QVERIFY(!widgetsof(*w).SpeedButton2->isEnabled());
    }

    // Every path derives from data. The settings file is the program's name plus .ini, and the
    // update URL is baseurl followed by the program name and _Setup. All three folders are created
    // private to the owner, at mode 0700.
    void folders()
    {
        QPointer<TForm1> w = start();
        QCOMPARE(msgdir, file("msg"));
        QCOMPARE(tempdir, file("temp"));
        QCOMPARE(userini, file("user.ini"));
        QCOMPARE(ownini, file("own.ini"));
        QCOMPARE(progini, file(QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".ini"));
        QCOMPARE(setupurl,
                 baseurl + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + "_Setup");
        for (const QString &folder : {data, msgdir, tempdir})
            QCOMPARE(filemode(folder), 0700);
    }

    void updatelaunch()
    {
        const QString progname = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QTemporaryDir setupdir;
        QVERIFY(writeall(setupdir.filePath("setup.bin"), "setup program"));
        ChatServerFixture updates(
            {"--version", "9.9.9.9", "--setup", setupdir.filePath("setup.bin"), "--setup-name", progname});
        QVERIFY(updates.isrunning());
        updates.applytoservice();
        QVERIFY(QDir().mkpath(data));
        const QByteArray own = owncontent(ownid, ownpwd);
        const QByteArray users = "[User]\r\nBob\r\nbob\r\n1\r\n\r\n\r\n\r\ntrue\r\n";
        const QByteArray settings = "Top=10\r\nLeft=20\r\nWidth=900\r\nHeight=700\r\n";
        QVERIFY(writeall(file("own.ini"), own));
        QVERIFY(writeall(file("user.ini"), users));
        // When progini is not set yet, the same file name the folders test expects is used.
        QVERIFY(writeall(progini.isEmpty() ? file(progname + ".ini") : progini, settings));
        setmodalanswer([this](QDialog *d) {
            dialogs.append(QString::fromLatin1(d->metaObject()->className()));
            return qobject_cast<QMessageBox *>(d) ? int(QMessageBox::Yes) : int(QDialog::Rejected);
        });
        WaitSpy spy;
        QPointer<TForm1> w = start();
        // The shared fixture is applied again right after the start, so the update fixture serves
        // only the start-up's version check.
        server->applytoservice();
        const QString setupfile = tempdir + "/" + progname + "_Setup.exe";
        QCOMPARE(dialogs, QStringList{"QMessageBox"}); // the update question only
        QCOMPARE(opened, QStringList{setupfile});
        QVERIFY(updating);
        QVERIFY(spy.lines.isEmpty());
        QVERIFY(!loggedin);
        // The title stays Form1, since the start-up stopped before setting it.
        QCOMPARE(w->windowTitle(), QStringLiteral("Form1"));
        // Every timer except Timer5 stays stopped, and the lines below show that Timer5 closes the
        // window.
        QVERIFY(!widgetsof(*w).Timer1->isActive() && !widgetsof(*w).Timer2->isActive() &&
                !widgetsof(*w).Timer4->isActive());
        QVERIFY(widgetsof(*w).Timer5->isActive());
        // The close timer may end the window as soon as the event loop turns,
        // so the size is taken before that: showing reads the settings file.
        w->show();
        QCOMPARE(w->size(), QSize(900, 700));
        // Nothing is busy, so the close timer closes the window by itself.
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), patience);
        // Nothing is saved and the launched setup program stays.
        QCOMPARE(readall(file("own.ini")), own);
        QCOMPARE(readall(file("user.ini")), users);
        QCOMPARE(readall(progini), settings);
        QCOMPARE(readall(setupfile), QByteArray("setup program"));
    }

    // Checks that shut-down writes own.ini and user.ini back unchanged, keeping the comment line.
    // The settings read at show are rewritten, with only the microphone keys allowed to differ.
    // The temporary folder is emptied down to nested subfolders but kept, and both account files
    // end at mode 0600.
    void shutdown()
    {
        QVERIFY(QDir().mkpath(data));
        const QByteArray own = "# kept\r\n" + owncontent(ownid, ownpwd);
        // In caption order, as the list keeps them.
        const QByteArray users = "[User]\r\nAnna\r\nanna\r\n3\r\n\r\nSGk=\r\n" + pwdtostored("chat") +
                                 "\r\ntrue\r\n"
                                 "[User]\r\nBob\r\nbob\r\n-1\r\n\r\n\r\n\r\nfalse\r\n";
        const QByteArray settings =
            "Top=40\r\nLeft=50\r\nWidth=1000\r\nHeight=640\r\nLastdir1=\r\nLastdir2=\r\n"
            "SpPos=300\r\nCol1=120\r\nCol2=90\r\nPlayvolume=70\r\nPWDatEntry=false\r\n"
            "SaveownPWD=true\r\nPlaySND=false\r\nplayVoicemsginchat=true\r\n"
            "Microname=\r\nMicronummer=-1\r\nNewColor=255\r\n";
        QVERIFY(writeall(file("own.ini"), own));
        QVERIFY(writeall(file("user.ini"), users));
        QPointer<TForm1> w = start();
        // The settings are written after construction and before show, because show is what reads
        // them.
        QVERIFY(writeall(progini, settings));
        QCOMPARE(widgetsof(*w).ListView1->topLevelItemCount(), 2);
        show(w);
        // geometry() excludes the frame, so its size matches Width and Height.
        QCOMPARE(w->geometry().size(), QSize(1000, 640));
        QCOMPARE(w->splitterpos(), 300);
        QCOMPARE(Playvolume, 70);
        QCOMPARE(NewColor, 255u);
        QVERIFY(!PWDatEntry && !PlaySND && playVoicemsginchat);
        // Whatever the devices, the microphone keys are rewritten as found.
        const QByteArray expectedsettings = QByteArray(settings).replace(
            "Microname=\r\nMicronummer=-1",
            "Microname=" + Microname + "\r\nMicronummer=" + QByteArray::number(Micronummer));
        // The files are put into tempdir after the start, so only the shut-down can remove them.
        QVERIFY(QDir().mkpath(tempdir + "/sub/deeper"));
        QVERIFY(writeall(tempdir + "/upload.kvzmsg", "x"));
        QVERIFY(writeall(tempdir + "/sub/deeper/voice.ogg", "y"));
        const QString temp = tempdir;
        WaitSpy spy;
        closeandwait(w);
        // Closing shows just the wait window for the temporary files.
        QCOMPARE(spy.lines, QStringList{"Deleting temporary files, please wait..."});
        QCOMPARE(readall(file("own.ini")), own);
        QCOMPARE(readall(file("user.ini")), users);
        QCOMPARE(readall(progini), expectedsettings);
        QVERIFY(QFileInfo(temp).isDir());
        QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(filemode(file("own.ini")), 0600);
        QCOMPARE(filemode(file("user.ini")), 0600);
    }

    // The window comes back where it stood: the corner saved is the one the
    // restore places, on a platform whose windows have a frame of their own.
    // A restored title bar stays on the screen, also from a file that saved
    // the frame's corner.
    void windowposition_data()
    {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("left");
        QTest::addColumn<QPoint>("shown"); // the window's inside
        // Top and Left become the corner of the window's inside: x comes from Left and y from Top.
        QTest::newRow("inside the screen") << 120 << 200 << QPoint(200, 120);
        // The platform's frame, 2 wide, then stands at the screen's corner.
        QTest::newRow("frame at the top left corner") << 2 << 2 << QPoint(2, 2);
        QTest::newRow("title bar above the screen") << 0 << 0 << QPoint(2, 2);
        // The platform's screen is 800 x 800: the title bar's left end stays on it.
        QTest::newRow("title bar beyond the lower right corner") << 5000 << 5000 << QPoint(800, 800);
    }
    // The geometry is polled because the platform may place the window after it shows. Closing
    // saves the corner actually shown, so the saved Top and Left equal shown even when the file's
    // values were moved onto the screen.
    void windowposition()
    {
        QFETCH(int, top);
        QFETCH(int, left);
        QFETCH(QPoint, shown);
        QPointer<TForm1> w = start();
        const auto bounds = [](int y, int x) {
            return "Top=" + QByteArray::number(y) + "\r\nLeft=" + QByteArray::number(x) +
                   "\r\nWidth=900\r\nHeight=600\r\n";
        };
        QVERIFY(writeall(progini, bounds(top, left)));
        show(w);
        QTRY_COMPARE(w->geometry(), QRect(shown, QSize(900, 600)));
        closeandwait(w);
        const QByteArray saved = readall(progini);
        QVERIFY2(saved.startsWith(bounds(shown.y(), shown.x())), saved.constData());
    }

    // Without saving the own password the next start asks for it.
    void ownpasswordnotsaved()
    {
        QVERIFY(QDir().mkpath(data));
        QVERIFY(writeall(file("own.ini"), owncontent(ownid, ownpwd)));
        QPointer<TForm1> w = start();
        QVERIFY(loggedin);
        // SaveownPWD=false is read at show, so at shut-down own.ini keeps the ID and email but
        // gets an empty password.
        QVERIFY(writeall(progini, "SaveownPWD=false\r\n"));
        show(w);
        QVERIFY(!SaveownPWD);
        closeandwait(w);
        QCOMPARE(readall(file("own.ini")), "OwnID=alice\r\nOwnEmail=alice@example.org\r\nOwnPWD=\r\n");
        QVERIFY(readall(progini).contains("\r\nSaveownPWD=false\r\n"));
        // The next start is a program of its own; its dialogs are still recorded.
        resetprogramstate();
        // The service settings go back to their defaults before the shared fixture is applied
        // again, as in main.
        defaultservicesettings();
        server->applytoservice();
        w = start();
        // dialogs was not cleared between the two starts. The first start logged in without a
        // dialog, so the list holds only the second start's password dialog.
        QCOMPARE(dialogs, QStringList{"TEnterpwd1"});
    }

    // An account file that cannot be read stops the start-up; neither it nor
    // the contact list (never reached) is overwritten at shut-down.
    void unreadableaccount()
    {
        // A folder where own.ini should be makes reading it fail; the status bar's fifth panel
        // then names the file.
        QVERIFY(QDir().mkpath(data + "/own.ini"));
        const QByteArray users = "[User]\r\nBob\r\nbob\r\n1\r\n\r\n\r\n\r\ntrue\r\n";
        QVERIFY(writeall(file("user.ini"), users));
        QPointer<TForm1> w = start();
        QVERIFY(widgetsof(*w).StatusBar1Panels[4]->text().contains("own.ini"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Form1"));
        // No account dialog opens, even though no account was read.
        QVERIFY(dialogs.isEmpty());
        show(w);
        closeandwait(w);
        QCOMPARE(readall(file("user.ini")), users);
        QVERIFY(QFileInfo(file("own.ini")).isDir());
        QVERIFY(QFileInfo::exists(progini)); // the settings were read, so they are written
    }

    // One failing shut-down step does not keep the others from saving.
    void shutdownstepfails()
    {
        // Replacing own.ini with a folder after the start makes only its save fail. user.ini still
        // gets the contact that adduser put in the window, and the settings are still written.
        QVERIFY(QDir().mkpath(data));
        QVERIFY(writeall(file("own.ini"), owncontent(ownid, ownpwd)));
        QPointer<TForm1> w = start();
        show(w);
        w->adduser("Carl", "carl", "", "", "", true, 2);
        QVERIFY(QFile::remove(file("own.ini")));
        QVERIFY(QDir().mkpath(file("own.ini")));
        closeandwait(w);
        QCOMPARE(readall(file("user.ini")),
                 QByteArray("[User]\r\nCarl\r\ncarl\r\n2\r\n\r\n\r\n\r\ntrue\r\n"));
        QVERIFY(readall(progini).startsWith("Top="));
    }

    // Zed has a draft file that exists and a stored chat password. Amy has image number 9999 and a
    // draft path that does not exist. Loading sorts the list by caption, drops the missing draft
    // path and brings the image index into 1..Count()-2. Each contact also gets a message folder
    // and an archive, each with an index of 0.
    void contactlist()
    {
        QVERIFY(QDir().mkpath(data));
        QTemporaryDir drafts;
        const QString draft = drafts.filePath("draft.txt");
        QVERIFY(writeall(draft, "d"));
        const QByteArray users = "[User]\r\nZed\r\nzed\r\n1\r\n" + draft.toUtf8() + "\r\nSGk=\r\n" +
                                 pwdtostored("pw") +
                                 "\r\ntrue\r\n"
                                 "[User]\r\nAmy\r\namy\r\n9999\r\n/no/such/file\r\n\r\n\r\nfalse\r\n";
        QVERIFY(writeall(file("user.ini"), users));
        QPointer<TForm1> w = start();
        const QList<ContactItem *> items = w->contacts();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->caption(), QByteArray("Amy")); // sorted by caption
        QCOMPARE(items[1]->field(ContactItem::draftfile), draft.toUtf8());
        QCOMPARE(items[0]->field(ContactItem::draftfile), QByteArray());
        QVERIFY(items[0]->imageindex() >= 1 &&
                items[0]->imageindex() <= widgetsof(*w).ImageList1.Count() - 2);
        QVERIFY(items[1]->keyimage());
        QVERIFY(!items[0]->keyimage());
        QCOMPARE(items[1]->field(ContactItem::savechatpwd), QByteArray("true"));
        QCOMPARE(items[1]->text(1), QStringLiteral("zed"));
        for (const char *id : {"zed", "amy"}) {
            const QString folder = msgdir + "/" + id;
            QCOMPARE(readall(folder + "/index.txt").trimmed(), QByteArray("0"));
            QCOMPARE(readall(folder + "/archiv/index.txt").trimmed(), QByteArray("0"));
        }
        // Contacts are found by the MD5 hex of their ID, which is case-sensitive: the hash of ZED
        // finds nobody.
        QVERIFY(w->isuserinlist(md5hex("zed")));
        QVERIFY(!w->isuserinlist(md5hex("ZED")));
        QCOMPARE(w->contactidforhash(md5hex("amy")), QByteArray("amy"));
        QString pwd;
        // Without a current item selectedchatpwd returns false. With Zed selected it yields his
        // stored chat password as it was given to pwdtostored.
        QVERIFY(!w->selectedchatpwd(pwd));
        widgetsof(*w).ListView1->setCurrentItem(items[1]);
        QVERIFY(w->selectedchatpwd(pwd));
        QCOMPARE(pwd, QStringLiteral("pw"));
    }

    // A volume outside 0..100 falls back to 100. PLAYVOICEMSGINCHAT=no turns the voice switch off,
    // so the case of a key does not matter. Without a file the open dialog keeps a start folder
    // and the voice switch stays off. A file without Lastdir1 leaves the start folder empty and
    // turns the switch on.
    void settingsedges_data()
    {
        QTest::addColumn<QByteArray>("settings"); // empty: no settings file
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("voiceinchat");
        QTest::addColumn<bool>("opendirempty");
        QTest::newRow("no file") << QByteArray() << 100 << false << false;
        QTest::newRow("volume 150") << QByteArray("Playvolume=150\r\n") << 100 << true << true;
        QTest::newRow("volume -5") << QByteArray("playvolume=-5\r\n") << 100 << true << true;
        QTest::newRow("voice switch off") << QByteArray("PLAYVOICEMSGINCHAT=no\r\n") << 100 << false << true;
        QTest::newRow("last folder") << QByteArray("Lastdir1=/tmp/\r\nPlayvolume=0\r\n") << 0 << true
                                     << false;
    }
    // Column width 150 and splitter position 360 hold in every row, since none of them sets Col1
    // or SpPos.
    void settingsedges()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, volume);
        QFETCH(bool, voiceinchat);
        QFETCH(bool, opendirempty);
        QPointer<TForm1> w = start();
        if (!settings.isEmpty())
            QVERIFY(writeall(progini, settings));
        show(w);
        QCOMPARE(Playvolume, volume);
        QCOMPARE(playVoicemsginchat, voiceinchat);
        QCOMPARE(widgetsof(*w).OpenDialog1->InitialDir().isEmpty(), opendirempty);
        QCOMPARE(widgetsof(*w).ListView1->columnWidth(0), 150);
        QCOMPARE(w->splitterpos(), 360);
    }

    // The side-panel buttons stand 32 apart from x 0, the last one a pixel further, in a side 152
    // wide that a resize does not change. The archive switch sits 7 right of the width of
    // PairSplitterSide1, the search field 30 after it and its button 3 after that. At the right
    // end Feuer2 keeps 5 from Panel1's edge, and feuer3 sits 3 before it.
    void layoutrule()
    {
        QPointer<TForm1> w = start();
        show(w);
        QCOMPARE(widgetsof(*w).PairSplitterSide4->width(), 152);
        QCOMPARE(widgetsof(*w).DelFilebtn->x(), 0);
        QCOMPARE(widgetsof(*w).play1->x(), 32);
        QCOMPARE(widgetsof(*w).Sound1->x(), 64);
        QCOMPARE(widgetsof(*w).SelFiletoSend->x(), 96);
        QCOMPARE(widgetsof(*w).getpwd2->x(), 129);
        // The archive switch and the search follow the splitter.
        w->setsplitterpos(400);
        QTRY_COMPARE_WITH_TIMEOUT(widgetsof(*w).SpeedButton2->x(),
                                  widgetsof(*w).PairSplitterSide1->width() + 7, patience);
        QCOMPARE(widgetsof(*w).Searchtxt->x(),
                 widgetsof(*w).SpeedButton2->x() + widgetsof(*w).SpeedButton2->width() + 30);
        QCOMPARE(widgetsof(*w).Search1->x(),
                 widgetsof(*w).Searchtxt->x() + widgetsof(*w).Searchtxt->width() + 3);
        w->resize(900, 600);
        QTRY_COMPARE_WITH_TIMEOUT(widgetsof(*w).Feuer2->x(),
                                  widgetsof(*w).Panel1->width() - widgetsof(*w).Feuer2->width() - 5,
                                  patience);
        QCOMPARE(widgetsof(*w).feuer3->x(), widgetsof(*w).Feuer2->x() - widgetsof(*w).feuer3->width() - 3);
        QCOMPARE(widgetsof(*w).PairSplitterSide4->width(), 152);
    }

    // With the built-in English texts, the open dialog's All files|*.* table filter is expected as
    // All files (*). Filetosend's placeholder is expected in German all the same.
    void texts()
    {
        QPointer<TForm1> w = start();
        QCOMPARE(widgetsof(*w).SpeedButton1->toolTip(), QStringLiteral("Edit your own data"));
        QCOMPARE(widgetsof(*w).Searchtxt->placeholderText(), QStringLiteral("Enter search term"));
        QCOMPARE(widgetsof(*w).ListView1->headerItem()->text(0), QStringLiteral("Nickname"));
        QCOMPARE(widgetsof(*w).MenuItem1->text(), QStringLiteral("Add a new User"));
        QCOMPARE(widgetsof(*w).Delmsg1->text(), QStringLiteral("Delete message"));
        QCOMPARE(widgetsof(*w).OpenDialog1->windowTitle(), QStringLiteral("Open existing file"));
        QCOMPARE(widgetsof(*w).OpenDialog1->nameFilters(), QStringList{"All files (*)"});
        QCOMPARE(widgetsof(*w).hilfe1->toolTip(), QStringLiteral("Help for application"));
        QCOMPARE(widgetsof(*w).newuser2->toolTip(), QStringLiteral("Add a new User"));
        QCOMPARE(widgetsof(*w).Filetosend->placeholderText(), QStringLiteral("Datei auswählen"));
        QCOMPARE(widgetsof(*w).Timer3->interval(), 100);
        QCOMPARE(widgetsof(*w).Timer5->interval(), 1000);
    }

    // Clicking help hands the shell opener a PDF named as the program plus .pdf, in the program's
    // folder; init's opener only records it.
    void help()
    {
        QPointer<TForm1> w = start();
        QTest::mouseClick(widgetsof(*w).hilfe1, Qt::LeftButton);
        const QFileInfo program(QCoreApplication::applicationFilePath());
        QCOMPARE(opened, QStringList{program.path() + "/" + program.fileName() + ".pdf"});
    }

    // An exception thrown in a queued call on the window ends up as its message in the status
    // bar's fifth panel instead of ending the program.
    void catcherr()
    {
        QPointer<TForm1> w = start();
        QTimer::singleShot(0, w, [] { throw std::runtime_error("broken handler"); });
        QTRY_COMPARE_WITH_TIMEOUT(widgetsof(*w).StatusBar1Panels[4]->text(), QStringLiteral("broken handler"),
                                  patience);
        QVERIFY(w->isVisible() || !w.isNull());
    }

    // showwait replaces an open wait window: the old one is deleted later, and the new one takes
    // Wait1. With recording set, the new one shows its progress bar at 0. Only one wait window is
    // visible at the end. The test closes it and clears Wait1 itself, so cleanup and later tests
    // do not meet it.
    void waitwindow()
    {
        QPointer<TForm1> w = start();
        show(w);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        showwait("first", "");
        // It never takes the focus from the main window (the offscreen
        // platform activates every window it shows, whatever it asks for).
        QVERIFY(Wait1->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QCOMPARE(QApplication::activeWindow(), w.data());
        QPointer<TWait1> first = Wait1;
        QVERIFY(!first->ProgressBar1->isVisible());
        recording = true;
        showwait("second", "");
        recording = false;
        QVERIFY(Wait1 != first);
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), patience);
        QVERIFY(Wait1->ProgressBar1->isVisible());
        QCOMPARE(Wait1->ProgressBar1->value(), 0);
        QVERIFY(Wait1->testAttribute(Qt::WA_ShowWithoutActivating));
        w->setwaitline("file.txt");
        QCOMPARE(Wait1->Label2->text(), QStringLiteral("file.txt"));
        int shown = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            shown += qobject_cast<TWait1 *>(top) && top->isVisible();
        QCOMPARE(shown, 1);
        Wait1->close();
        Wait1 = nullptr;
    }

    // Under VARNHOLM_SCREENSHOT the window is saved as that PNG.
    void screenshot()
    {
        const QString target = qEnvironmentVariable("VARNHOLM_SCREENSHOT");
        if (target.isEmpty())
            QSKIP("VARNHOLM_SCREENSHOT not set");
        // Stores an account and two contacts, so the picture shows a logged-in window with a list.
        // The short wait lets pending paints run before the grab.
        QVERIFY(QDir().mkpath(data));
        QVERIFY(writeall(file("own.ini"), owncontent(ownid, ownpwd)));
        QVERIFY(writeall(file("user.ini"),
                         "[User]\r\nAnna\r\nanna\r\n3\r\n\r\n\r\n" + pwdtostored("x") +
                             "\r\ntrue\r\n[User]\r\nBob\r\nbob\r\n12\r\n\r\n\r\n\r\nfalse\r\n"));
        QPointer<TForm1> w = start();
        show(w);
        QTest::qWait(200);
        QVERIFY(w->grab().save(target));
    }
};

// The environment is set before TApplication is built, so Qt and the program see the temporary
// folders. home lives until main returns.
int main(int argc, char **argv)
{
    // Everything the program keeps goes into a folder of this run.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    // A language for the whole run, as the program's command-line argument.
    std::vector<char *> args(argv, argv + argc);
    // The language from VARNHOLM_TEST_LANG goes in as the first argument after the program name,
    // where chooselanguage reads it.
    QByteArray lang = qgetenv("VARNHOLM_TEST_LANG");
    if (!lang.isEmpty())
        args.insert(args.begin() + 1, lang.data());
    // TApplication keeps count by reference and may change it and args, so both stay alive in main
    // for the whole run.
    int count = int(args.size());
    TApplication app(count, args.data());
    // PortAudio stays up for the whole run, as if a stream were open: each
    // restart unloads ALSA's plugins, and LeakSanitizer could no longer tell
    // their allocations from ours.
    if (AudioEngine::instance().acquire())
        AudioEngine::instance().streamopened();
    // The defaults are set once here; each test then applies the fixture's address over them.
    defaultservicesettings();
    TestMainWindow test;
    // QtTest must not see the language argument.
    std::vector<char *> testargs(argv, argv + argc);
    // QtTest gets a fresh copy of the untouched argv, without the inserted language.
    return QTest::qExec(&test, argc, testargs.data());
}

#include "tst_mainwindow.moc"
