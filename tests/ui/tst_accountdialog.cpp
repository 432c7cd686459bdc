// The own-account dialog against the local chat server (which asks new
// accounts for confirmation), and against a scripted server for the answers a
// real service gives only when it fails.

#include "../service/scriptedserver.h"
#include "mainwindow.h"
#include "widgetsof.h"
#include "accountrequests.h"
#include "chatserverfixture.h"
#include "cipher.h"
#include "fakemainwindow.h"
#include "loginrequest.h"
#include "modal.h"
#include "state.h"
#include "textlines.h"
#include "tlssettings.h"
#include "uitestutil.h"
#include "windowinstances.h"
#include "windowtestmain.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {

// Drives the own-account dialog TUsermgm through the main window Form1. It runs first against the
// local chat server, started so that new accounts wait for a confirm command, and, case by case,
// against a ScriptedServer whose replies are queued in script. initTestCase installs one answer
// function for every modal dialog: message boxes are recorded in boxes, boxicons and boxcaptions
// and answered with boxanswer, and a modal account dialog is handed to drive. init empties the own
// account, own.ini and the records, points requests back at the chat server and stops three
// timers, so each case starts from the same global state on the one window. Log output is captured
// in logged, so cases can check that no password text reached the log.
const QByteArray alicepwd = "alice pass 1";

// Filled only between init and cleanup, while logcollector is the installed handler; init empties
// it first.
QStringList logged; // every message the program logs while a test runs

// Installed in place of Qt's default handler, so messages are collected instead of printed; the
// type and context are dropped and only the text is kept.
void logcollector(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logged.append(message);
}

// Fetches the program's own text by index from langtext, so expectations follow whatever texts the
// dialog itself shows instead of repeating them.
QString text(int n)
{
    return langtext.value(n);
}

// Two texts the dialog shows on two lines, joined as the user sees them.
QString twolines(int first, int second)
{
    // For example, twolines(58, 57) is text(58), one newline, then text(57), the form in which
    // createaccount expects its single message box.
    return text(first) + QLatin1Char('\n') + text(second);
}

// The endpoint of each request the scripted server received, in order.
QStringList endpoints(const ScriptedServer &server)
{
    QStringList list;
    for (const QByteArray &request : server.requests) {
        // The request line ends at the first CRLF and its second space-separated word is the
        // target. For "POST /api/new.php HTTP/1.1" the path is "/api/new.php", and mid after the
        // last slash leaves "new.php".
        const QByteArray path = request.left(request.indexOf("\r\n")).split(' ').value(1);
        // A path without a slash is kept whole, because lastIndexOf gives -1 and mid(0) returns
        // everything.
        list.append(QString::fromLatin1(path.mid(path.lastIndexOf('/') + 1)));
    }
    return list;
}

} // namespace

using Script = QList<ScriptedServer::Action>;

// All cases share the one main window. The program keeps its account in globals such as OwnID,
// OwnPWD, loggedin and baseurl, so each case sets them through own and use, and init sets them
// back.
class TestUsermgm : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatServerFixture> server;
    // Shared by every ScriptedServer a case builds; its certfile is passed to use as the CA file
    // that goes with the scripted server's address.
    ScriptedCertificate certificate;
    QStringList boxes;       // texts of the message boxes shown
    QList<int> boxicons;     // their symbols
    QStringList boxcaptions; // their captions
    // Returned for every intercepted message box; deleteaccount switches it to No to decline once,
    // and init sets it back to Yes.
    int boxanswer = QMessageBox::Yes;
    // While null, a modal account dialog is rejected at once; accountbutton sets it to inspect the
    // dialog first.
    std::function<int(TUsermgm *)> drive; // plays the user in a modal account dialog

    // init removes this file, so its existence after a step shows whether the program wrote it.
    QString ownini() const { return ::ownini; }

    // Changes only the globals, never own.ini; cases that need a stored file write it themselves
    // with writeall.
    void own(const QByteArray &id, const QByteArray &pwd, const QByteArray &email)
    {
        OwnID = id;
        OwnPWD = pwd;
        OwnEmail = email;
    }

    // The local chat server, or the scripted one, for all requests that follow.
    void use(const QByteArray &url, const QString &ca)
    {
        baseurl = url;
        cafile = ca;
        // The form's TLS handler is replaced as well, after both globals are set.
        widgetsof(*Form1).IdSSLIOHandlerSocketOpenSSL1 = servicesslconfiguration();
    }
    // init calls this, so a case that switched to a scripted server needs no step to switch back.
    void usechatserver() { use(server->baseurl(), server->cafile()); }

    QPointer<TUsermgm> opendialog()
    {
        // Opened without a modal loop, so the case can reach the widgets while the dialog is open.
        // The QPointer turns null once the dialog is deleted, which the QTRY waits in the cases
        // rely on; a window that never gets exposed only logs a warning.
        QPointer<TUsermgm> d = new TUsermgm(Form1);
        d->show();
        if (!QTest::qWaitForWindowExposed(d))
            qWarning("the account dialog was not exposed");
        return d;
    }

    // Sets ID, e-mail and password in that order; Button1's state is checked only after all three
    // are in place.
    static void enter(TUsermgm *d, const QByteArray &id, const QByteArray &email, const QByteArray &pwd)
    {
        d->Edit2->setText(QString::fromUtf8(id));
        d->Edit4->setText(QString::fromUtf8(email));
        d->Edit3->setText(QString::fromUtf8(pwd));
    }

    // The account the service knows under id and password: 5 when it exists so.
    static qint64 accountcheck(const QByteArray &id, const QByteArray &pwd)
    {
        // Passes true as the last argument, while initTestCase passes false and expects 0 for each
        // new account. deleteaccount expects 0 here once the account is gone.
        return newuser(id, pwd, id + "@example.org", true);
    }

private slots:
    void initTestCase()
    {
        // The confirmation requirement is what keeps carol unconfirmed in createaccount until that
        // case sends confirm itself.
        server = std::make_unique<ChatServerFixture>(QStringList{"--require-confirmation"});
        QVERIFY(server->isrunning());
        server->applytoservice();
        {
            // The accounts are created while a FakeMainWindow exists; it is destroyed at the end
            // of this block, before the real TForm1 is built.
            FakeMainWindow fake;
            // alice gets alicepwd and the others get "<id> pass 1". Each newuser must return 0 and
            // each confirm command must print nothing.
            for (const QByteArray id : {"alice", "dave", "erin", "gina"}) {
                QCOMPARE(newuser(id, id == "alice" ? alicepwd : id + " pass 1", id + "@example.org", false),
                         0);
                QCOMPARE(server->command({"confirm", QString::fromLatin1(id)}), QString());
            }
        }
        // Every modal dialog the program opens ends here instead of waiting for a user, and the
        // returned int becomes its result. Any other dialog type is rejected.
        setmodalanswer([this](QDialog *d) {
            if (auto *box = qobject_cast<QMessageBox *>(d)) {
                boxes.append(box->text());
                boxicons.append(box->icon());
                boxcaptions.append(box->windowTitle());
                return boxanswer;
            }
            if (auto *u = qobject_cast<TUsermgm *>(d))
                return drive ? drive(u) : int(QDialog::Rejected);
            return int(QDialog::Rejected);
        });
        // Nothing stored: the start-up opens the account dialog, which the answer cancels.
        new TForm1;
        QVERIFY(Form1);
        // The account dialog the start-up opened was rejected and is already gone.
        QVERIFY(Usermgm.isNull());
    }

    void cleanupTestCase()
    {
        // Removed before the window is deleted, since the answer function captures this test
        // object.
        setmodalanswer({});
        delete Form1;
    }

    void init()
    {
        // One window serves every case, so the program state is not reset
        // (that would take the window's folders and link): each case starts
        // without an account, logged out.
        own({}, {}, {});
        loggedin = false;
        // Case state that earlier cases may have changed, set back to the values each case
        // assumes.
        SaveownPWD = true;
        boxes.clear();
        boxicons.clear();
        boxcaptions.clear();
        boxanswer = QMessageBox::Yes;
        drive = nullptr;
        QFile::remove(ownini());
        usechatserver();
        // The background work stays out of the requests under test.
        for (QTimer *t : {widgetsof(*Form1).Timer1, widgetsof(*Form1).Timer2, widgetsof(*Form1).Timer4})
            t->stop();
        logged.clear();
        // Installed last, so messages from the resetting steps above are not collected.
        qInstallMessageHandler(logcollector);
    }

    void cleanup() { qInstallMessageHandler(nullptr); }

    // How the button opens the dialog and what follows its closing.
    void accountbutton_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("pwd");
        QTest::addColumn<bool>("createmode");
        QTest::addColumn<bool>("locked"); // user ID and e-mail no longer editable
        QTest::addColumn<bool>("login");  // the login after the dialog succeeds
        // Without a password the dialog opens in create mode even when an ID is stored. With both,
        // the service's answer decides whether ID and e-mail are locked and whether the login
        // after the dialog succeeds.
        QTest::newRow("nothing stored") << QByteArray() << QByteArray() << true << false << false;
        QTest::newRow("ID without password") << QByteArray("alice") << QByteArray() << true << false << false;
        QTest::newRow("account of the service") << QByteArray("alice") << alicepwd << false << true << true;
        QTest::newRow("ID taken with another password")
            << QByteArray("alice") << QByteArray("other pass 1") << false << true << false;
        QTest::newRow("account unknown to the service")
            << QByteArray("nobody") << QByteArray("nobody pass") << false << false << false;
    }
    void accountbutton()
    {
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, pwd);
        QFETCH(bool, createmode);
        QFETCH(bool, locked);
        QFETCH(bool, login);
        own(id, pwd, id.isEmpty() ? QByteArray() : id + "@example.org");
        bool seen = false;
        // Runs inside the click below, while the dialog is modal; seen shows that the dialog was
        // really opened.
        drive = [&](TUsermgm *d) {
            seen = true;
            // QCOMPARE and QVERIFY return from their function when they fail. Inside this void
            // lambda they leave only the lambda, so the outer one still returns a result and the
            // modal dialog is closed.
            [&] {
                QCOMPARE(Usermgm.data(), d);
                QCOMPARE(d->parentWidget(), Form1);
                QCOMPARE(d->CheckBox2->isChecked(), createmode);
                QVERIFY(d->CheckBox1->isChecked());
                QVERIFY(!d->Button1->isEnabled());
                QCOMPARE(d->Edit3->echoMode(), QLineEdit::Password);
                if (createmode) {
                    QCOMPARE(d->windowTitle(), QStringLiteral("Add a new user"));
                    QCOMPARE(d->Button1->text(), QStringLiteral("Create"));
                    QCOMPARE(d->Label3->text(), QStringLiteral("User ID"));
                    QCOMPARE(d->Edit2->placeholderText(), QStringLiteral("User ID"));
                    QVERIFY(!d->Button4->isEnabled());
                    QVERIFY(d->Edit2->isEnabled() && d->Edit4->isEnabled());
                    QVERIFY(d->Edit2->text().isEmpty() && d->Edit4->text().isEmpty() &&
                            d->Edit3->text().isEmpty());
                } else {
                    QCOMPARE(d->windowTitle(), QStringLiteral("Edit your own data"));
                    QCOMPARE(d->Button1->text(), QStringLiteral("Change"));
                    QCOMPARE(d->Label3->text(), QStringLiteral("Your ID"));
                    QCOMPARE(d->Label4->text(), QStringLiteral("Password\n(at least 8 characters)"));
                    QVERIFY(d->Button4->isEnabled());
                    QCOMPARE(d->Edit2->text(), QString::fromUtf8(id));
                    QCOMPARE(d->Edit3->text(), QString::fromUtf8(pwd));
                    QCOMPARE(d->Edit2->isEnabled(), !locked);
                    QCOMPARE(d->Edit4->isEnabled(), !locked);
                }
            }();
            return int(QDialog::Rejected);
        };
        // The click opens the dialog modally and returns only after drive has rejected it.
        widgetsof(*Form1).SpeedButton1->click();
        QVERIFY(seen);
        // Even after a rejected dialog the program tries a login with the stored account; Timer1
        // is left running only when that login failed.
        QCOMPARE(loggedin, login);
        QCOMPARE(widgetsof(*Form1).Timer1->isActive(), !login);
        // The dialog is deleted later than its closing, so the case waits for the pointer to
        // clear.
        QTRY_VERIFY_WITH_TIMEOUT(Usermgm.isNull(), patience);
        // Cancelling writes nothing.
        QVERIFY(!QFile::exists(ownini()));
    }

    // Switching the mode resets the fields, whatever was typed.
    void switchmode()
    {
        own("alice", alicepwd, "alice@example.org");
        QPointer<TUsermgm> d = opendialog();
        // 5 for alice with her real password, the same value accountcheck gives for an existing
        // account.
        QCOMPARE(d->checkresult, 5);
        d->CheckBox2->setChecked(true);
        enter(d, "zed", "zed@example.org", "zed pass 1");
        QVERIFY(d->Button1->isEnabled());
        // Leaving create mode brings back the stored account and locks ID and e-mail again.
        // Button1 is off because nothing differs from what is stored, while Button4 is on.
        d->CheckBox2->setChecked(false);
        QCOMPARE(d->Edit2->text(), QStringLiteral("alice"));
        QCOMPARE(d->Edit4->text(), QStringLiteral("alice@example.org"));
        QCOMPARE(d->Edit3->text(), QString::fromUtf8(alicepwd));
        QVERIFY(!d->Edit2->isEnabled() && !d->Edit4->isEnabled());
        QVERIFY(!d->Button1->isEnabled());
        QVERIFY(d->Button4->isEnabled());
        d->close();
    }

    void createbutton_data()
    {
        QTest::addColumn<bool>("createmode");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("email");
        QTest::addColumn<QByteArray>("pwd");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("7 bytes") << true << QByteArray("zed") << QByteArray("z@ex.org")
                                 << QByteArray("1234567") << false;
        QTest::newRow("8 bytes") << true << QByteArray("zed") << QByteArray("z@ex.org")
                                 << QByteArray("12345678") << true;
        // Four letters of two UTF-8 bytes each make 8 bytes, and the button is enabled. The
        // threshold pinned by these rows is therefore 8 bytes, not 8 characters.
        QTest::newRow("4 two-byte letters") << true << QByteArray("zed") << QByteArray("z@ex.org")
                                            << QByteArray("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f") << true;
        QTest::newRow("no user ID") << true << QByteArray() << QByteArray("z@ex.org")
                                    << QByteArray("12345678") << false;
        QTest::newRow("one-letter tail")
            << true << QByteArray("zed") << QByteArray("z@ex.o") << QByteArray("12345678") << false;
        // In change mode, typing the stored password again is no change, so the button stays off.
        QTest::newRow("change, stored password again")
            << false << QByteArray("alice") << QByteArray("alice@example.org") << alicepwd << false;
        QTest::newRow("change, new password")
            << false << QByteArray("alice") << QByteArray("alice@example.org") << QByteArray("new pass 1")
            << true;
    }
    void createbutton()
    {
        QFETCH(bool, createmode);
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, email);
        QFETCH(QByteArray, pwd);
        QFETCH(bool, enabled);
        own("alice", alicepwd, "alice@example.org");
        QPointer<TUsermgm> d = opendialog();
        // Set before enter, since switching the mode resets the fields.
        d->CheckBox2->setChecked(createmode);
        enter(d, id, email, pwd);
        QCOMPARE(d->Button1->isEnabled(), enabled);
        d->close();
    }

    // Creation against the local chat server: the new account waits for its
    // confirmation, and the own account is in own.ini at once.
    void createaccount()
    {
        QPointer<TUsermgm> d = opendialog();
        d->CheckBox2->setChecked(true);
        // The blank and tab around the ID are dropped, so the account is stored as "carol".
        enter(d, " carol\t", "carol@example.org", "carol pass 1");
        d->Button1->click();
        QCOMPARE(boxes, QStringList{twolines(58, 57)});
        QCOMPARE(d->Label2->text(), text(57));
        QCOMPARE(OwnID, QByteArray("carol"));
        QCOMPARE(OwnEmail, QByteArray("carol@example.org"));
        QCOMPARE(OwnPWD, QByteArray("carol pass 1"));
        // The keys are written in the order ID, e-mail, password, with CRLF endings, and the
        // password only in the form pwdtostored gives.
        QCOMPARE(readall(ownini()), "OwnID=carol\r\nOwnEmail=carol@example.org\r\nOwnPWD=" +
                                        pwdtostored("carol pass 1") + "\r\n");
        // Unconfirmed: the login is refused and retried.
        QVERIFY(!loggedin);
        QVERIFY(widgetsof(*Form1).Timer1->isActive());
        // Panel 2 of the status bar shows the refused login.
        QCOMPARE(widgetsof(*Form1).StatusBar1Panels[2]->text(), QStringLiteral("Not authorized"));
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), patience);
        // Once the server confirms carol, a new usercheck returns 0 and the program is logged in.
        QCOMPARE(server->command({"confirm", "carol"}), QString());
        QCOMPARE(usercheck(), 0);
        QVERIFY(loggedin);
        // The password went nowhere but into its field and the service.
        for (const QString &line : logged)
            QVERIFY2(!line.contains(QStringLiteral("carol pass")), qPrintable(line));
    }

    void createagainstchatserver_data()
    {
        QTest::addColumn<QByteArray>("pwd");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("takenover");
        QTest::newRow("own account: taken over") << alicepwd << text(55) << true;
        QTest::newRow("ID taken") << QByteArray("other pass 1") << text(52) << false;
    }
    void createagainstchatserver()
    {
        QFETCH(QByteArray, pwd);
        QFETCH(QString, label);
        QFETCH(bool, takenover);
        QPointer<TUsermgm> d = opendialog();
        d->CheckBox2->setChecked(true);
        // The trailing blank is dropped before the request, as the expected OwnID "alice" shows.
        enter(d, "alice ", "alice@example.org", pwd);
        d->Button1->click();
        QCOMPARE(d->Label2->text(), label);
        QVERIFY(boxes.isEmpty());
        // Only with alice's real password is the account taken over, logged in and written to
        // own.ini, without any message box. With another password nothing is stored and the dialog
        // stays open.
        if (takenover) {
            QCOMPARE(OwnID, QByteArray("alice"));
            QCOMPARE(OwnPWD, alicepwd);
            QCOMPARE(OwnEmail, QByteArray("alice@example.org"));
            QVERIFY(loggedin);
            QVERIFY(!widgetsof(*Form1).Timer1->isActive());
            QCOMPARE(readall(ownini()),
                     "OwnID=alice\r\nOwnEmail=alice@example.org\r\nOwnPWD=" + pwdtostored(alicepwd) + "\r\n");
            QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), patience);
        } else {
            QVERIFY(OwnID.isEmpty() && OwnPWD.isEmpty());
            QVERIFY(!QFile::exists(ownini()));
            QVERIFY(d->isVisible());
            d->close();
        }
    }

    // Every answer of the check and the creation; Label2 shows the last one.
    void createresults_data()
    {
        // The rows show the order of requests. A "1" or "5" answer to the check sends nothing
        // more. Any other answer to the check is followed by a creation request. Each row that
        // ends with the account owned adds a usercheck.php request, which the otherwise reply
        // answers.
        QTest::addColumn<Script>("script"); // the check, then the creation
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("owned"); // the entered account became the own one
        using S = ScriptedServer;
        const QStringList both{"new.php", "new.php"};
        QTest::newRow("ID taken") << Script{S::answer("1")} << QStringList{"new.php"} << text(52)
                                  << QStringList() << false;
        QTest::newRow("check says own account")
            << Script{S::answer("5")} << QStringList{"new.php", "usercheck.php"} << text(55) << QStringList()
            << true;
        QTest::newRow("service error twice")
            << Script{S::answer("2"), S::answer("2")} << both << text(53) << QStringList() << false;
        QTest::newRow("check OK, database error at creation")
            << Script{S::answer("0"), S::answer("3")} << both << text(54) << QStringList() << false;
        QTest::newRow("check OK, unknown code at creation")
            << Script{S::answer("0"), S::answer("-7")} << both << text(56) << QStringList() << false;
        QTest::newRow("check OK, empty reply to the creation")
            << Script{S::answer("0"), S::answer("")} << both << text(56) << QStringList() << false;
        QTest::newRow("check OK, creation says own account")
            << Script{S::answer("0"), S::answer("5")} << QStringList{"new.php", "new.php", "usercheck.php"}
            << text(55) << QStringList() << true;
        QTest::newRow("empty reply to the check, created")
            << Script{S::answer(""), S::answer("0")} << QStringList{"new.php", "new.php", "usercheck.php"}
            << text(57) << QStringList{twolines(58, 57)} << true;
        QTest::newRow("database error at check, created")
            << Script{S::answer("3"), S::answer("0")} << QStringList{"new.php", "new.php", "usercheck.php"}
            << text(57) << QStringList{twolines(58, 57)} << true;
    }
    void createresults()
    {
        QFETCH(Script, script);
        QFETCH(QStringList, sent);
        QFETCH(QString, label);
        QFETCH(QStringList, messages);
        QFETCH(bool, owned);
        ScriptedServer scripted(certificate);
        use(scripted.baseurl(), certificate.certfile());
        // Replies to any request beyond the script, which here is only the login after the account
        // became the own one.
        scripted.otherwise = ScriptedServer::answer("Not authorised");
        QPointer<TUsermgm> d = opendialog();
        d->CheckBox2->setChecked(true);
        enter(d, "zed", "zed@example.org", "zed pass 1");
        // Cleared after opening and filling in, so only the requests the click sends are compared
        // with sent.
        scripted.requests.clear();
        scripted.script = script;
        d->Button1->click();
        QCOMPARE(endpoints(scripted), sent);
        QCOMPARE(d->Label2->text(), label);
        QCOMPARE(boxes, messages);
        QCOMPARE(OwnID, owned ? QByteArray("zed") : QByteArray());
        QCOMPARE(OwnPWD, owned ? QByteArray("zed pass 1") : QByteArray());
        QCOMPARE(QFile::exists(ownini()), owned);
        if (owned) {
            QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), patience);
        } else {
            QVERIFY(d->isVisible());
            d->close();
        }
    }

    void changepassword()
    {
        own("dave", "dave pass 1", "dave@example.org");
        // own.ini holds an unrelated key and only the password.
        QVERIFY(writeall(ownini(), "Theme=dark\r\nOwnPWD=" + pwdtostored("dave pass 1") + "\r\n"));
        QPointer<TUsermgm> d = opendialog();
        QCOMPARE(d->checkresult, 5);
        QVERIFY(!d->Edit2->isEnabled() && !d->Edit4->isEnabled());
        d->Edit3->setText(QStringLiteral("dave pass 2"));
        d->Button1->click();
        QCOMPARE(boxes, QStringList{text(59)});
        QCOMPARE(OwnPWD, QByteArray("dave pass 2"));
        // After the change, the keys already in the file keep their place and the password is
        // replaced in place. The missing ID and e-mail are appended, in that order.
        QCOMPARE(readall(ownini()), "Theme=dark\r\nOwnPWD=" + pwdtostored("dave pass 2") +
                                        "\r\nOwnID=dave\r\nOwnEmail=dave@example.org\r\n");
        QVERIFY(loggedin);
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), patience);
        // The service now takes the new password.
        QCOMPARE(accountcheck("dave", "dave pass 2"), 5);
        for (const QString &line : logged)
            QVERIFY2(!line.contains(QStringLiteral("dave pass")), qPrintable(line));
    }

    // A stored password that the service no longer takes: the change is refused.
    void changerefused()
    {
        // The stored password differs from the service's "gina pass 1", so the opening check
        // returns 1. The ID is still locked.
        own("gina", "gina pass 0", "gina@example.org");
        QVERIFY(writeall(ownini(), "OwnID=gina\r\n"));
        QPointer<TUsermgm> d = opendialog();
        QCOMPARE(d->checkresult, 1);
        QVERIFY(!d->Edit2->isEnabled());
        d->Edit3->setText(QStringLiteral("gina pass 2"));
        d->Button1->click();
        // One box joining text(60) and text(51). Neither the globals nor own.ini change, and the
        // service keeps the old password.
        QCOMPARE(boxes, QStringList{twolines(60, 51)});
        QCOMPARE(OwnPWD, QByteArray("gina pass 0"));
        QCOMPARE(readall(ownini()), QByteArray("OwnID=gina\r\n"));
        QVERIFY(d->isVisible());
        d->close();
        QCOMPARE(accountcheck("gina", "gina pass 1"), 5);
    }

    // Only the password of the stored account can change; an altered ID or
    // address is never sent.
    void changeonlypassword_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("email");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("ID altered") << QByteArray("franky") << QByteArray("frank@example.org")
                                    << QStringList() << QStringList{twolines(62, 63)};
        QTest::newRow("e-mail altered") << QByteArray("frank") << QByteArray("franky@example.org")
                                        << QStringList() << QStringList{twolines(62, 63)};
        QTest::newRow("ID with blanks around")
            << QByteArray(" frank ") << QByteArray("frank@example.org")
            << QStringList{"chpwd.php", "usercheck.php"} << QStringList{text(59)};
    }
    void changeonlypassword()
    {
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, email);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, messages);
        ScriptedServer scripted(certificate);
        use(scripted.baseurl(), certificate.certfile());
        // frank is unknown here, so the dialog opens with ID and e-mail still editable.
        scripted.script = {ScriptedServer::answer("0")}; // the check at creation: no such account
        own("frank", "frank pass 1", "frank@example.org");
        QPointer<TUsermgm> d = opendialog();
        QVERIFY(d->Edit2->isEnabled() && d->Edit4->isEnabled());
        // Cleared after opening, so the check above is not counted in sent.
        scripted.requests.clear();
        enter(d, id, email, "frank pass 2");
        d->Button1->click();
        QCOMPARE(endpoints(scripted), sent);
        QCOMPARE(boxes, messages);
        // An altered ID or address only shows the box and sends nothing; the stored password
        // stays.
        if (sent.isEmpty()) {
            QCOMPARE(OwnPWD, QByteArray("frank pass 1"));
            QVERIFY(d->isVisible());
            d->close();
        } else {
            // The key field of the change request is md5hex of the trimmed ID, not of the typed "
            // frank ".
            QCOMPARE(formfield(scripted.requests.at(0), "key"), md5hex("frank"));
            QCOMPARE(OwnPWD, QByteArray("frank pass 2"));
        }
        // In every row, the stored ID stays "frank".
        QCOMPARE(OwnID, QByteArray("frank"));
    }

    void deleteaccount()
    {
        // The address differs from the service's only in letter case, and the deletion still
        // succeeds.
        own("erin", "erin pass 1", "Erin@Example.org");
        // The trailing Last key shows which keys the deletion leaves alone.
        QVERIFY(writeall(ownini(), "OwnID=erin\r\nOwnEmail=Erin@Example.org\r\nOwnPWD=" +
                                       pwdtostored("erin pass 1") + "\r\nLast=1\r\n"));
        QPointer<TUsermgm> d = opendialog();
        // No: nothing is sent.
        boxanswer = QMessageBox::No;
        d->Button4->click();
        // With No, exactly one warning box is recorded, with text 123 and caption 122, and the
        // account still exists at the service.
        QCOMPARE(boxes, QStringList{text(123)});
        QCOMPARE(boxcaptions, QStringList{text(122)});
        QCOMPARE(boxicons, QList<int>{QMessageBox::Warning});
        QCOMPARE(accountcheck("erin", "erin pass 1"), 5);
        QCOMPARE(OwnID, QByteArray("erin"));
        // Yes: gone at the service, emptied here and in own.ini.
        boxanswer = QMessageBox::Yes;
        d->Button4->click();
        QVERIFY(OwnID.isEmpty() && OwnPWD.isEmpty() && OwnEmail.isEmpty());
        // The account keys stay in own.ini with empty values, and Last=1 is kept as it was.
        QCOMPARE(readall(ownini()), QByteArray("OwnID=\r\nOwnEmail=\r\nOwnPWD=\r\nLast=1\r\n"));
        QVERIFY(!loggedin);
        // Logged out, with Timer1 running again.
        QVERIFY(widgetsof(*Form1).Timer1->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), patience);
        QCOMPARE(accountcheck("erin", "erin pass 1"), 0);
    }

    // The service refuses the deletion: an address that is not the account's.
    void deleterefused()
    {
        // The stored address is not alice's, so the service refuses the deletion.
        own("alice", alicepwd, "someone@example.org");
        const QByteArray stored = "OwnID=alice\r\nOwnEmail=someone@example.org\r\n";
        QVERIFY(writeall(ownini(), stored));
        QPointer<TUsermgm> d = opendialog();
        d->Button4->click();
        // Label2 shows the refusal. Globals, own.ini and the service account all stay unchanged,
        // and the dialog stays open.
        QCOMPARE(d->Label2->text(), text(124));
        QCOMPARE(OwnID, QByteArray("alice"));
        QCOMPARE(OwnPWD, alicepwd);
        QCOMPARE(readall(ownini()), stored);
        QVERIFY(d->isVisible());
        d->close();
        QCOMPARE(accountcheck("alice", alicepwd), 5);
    }

    // Enter walks from the ID to the address to the password, and from there
    // presses the button only when it is enabled.
    void enterkey()
    {
        ScriptedServer scripted(certificate);
        use(scripted.baseurl(), certificate.certfile());
        QPointer<TUsermgm> d = opendialog();
        d->CheckBox2->setChecked(true);
        d->activateWindow();
        d->Edit2->setFocus();
        QTest::keyClick(d->Edit2, Qt::Key_Return);
        // Focus moves through the event loop, so the test waits for it; Return and Enter act the
        // same.
        QTRY_VERIFY_WITH_TIMEOUT(d->Edit4->hasFocus(), patience);
        QTest::keyClick(d->Edit4, Qt::Key_Enter);
        QTRY_VERIFY_WITH_TIMEOUT(d->Edit3->hasFocus(), patience);
        scripted.requests.clear();
        // With the fields empty, Return in the password field sends nothing and the focus stays
        // there.
        QTest::keyClick(d->Edit3, Qt::Key_Return);
        QVERIFY(scripted.requests.isEmpty());
        QVERIFY(d->Edit3->hasFocus());
        enter(d, "zed", "zed@example.org", "zed pass 1");
        scripted.script = {ScriptedServer::answer("1")};
        // Once the fields are filled the button is enabled, and Return sends exactly one new.php.
        // The reply "1" gives the same Label2 text as the "ID taken" row.
        QTest::keyClick(d->Edit3, Qt::Key_Return);
        QCOMPARE(endpoints(scripted), QStringList{"new.php"});
        QCOMPARE(d->Label2->text(), text(52));
        d->close();
    }

    void showpassword()
    {
        own("alice", alicepwd, "alice@example.org");
        QPointer<TUsermgm> d = opendialog();
        QCOMPARE(d->Edit3->echoMode(), QLineEdit::Password);
        // alicepwd has 12 characters, so the field shows 12 asterisks.
        QCOMPARE(d->Edit3->displayText(), QString(alicepwd.size(), QLatin1Char('*')));
        QCOMPARE(d->Button3->toolTip(), text(105));
        // The password is shown only while the button is held down, and hidden again on release.
        QTest::mousePress(d->Button3, Qt::LeftButton);
        QCOMPARE(d->Edit3->echoMode(), QLineEdit::Normal);
        QTest::mouseRelease(d->Button3, Qt::LeftButton);
        QCOMPARE(d->Edit3->echoMode(), QLineEdit::Password);
        QCOMPARE(d->Edit3->displayText(), QString(alicepwd.size(), QLatin1Char('*')));
        d->close();
    }

    // Every form of line break in a shown text is one break: a pair leaves no
    // blank at the start of the next line and no empty line.
    void linebreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("LF") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
        QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a\nb");
        QTest::newRow("LF CR") << QStringLiteral("a\n\rb") << QStringLiteral("a\nb");
        QTest::newRow("CR") << QStringLiteral("a\rb") << QStringLiteral("a\nb");
        // Each LF CR pair counts as one break, so two pairs give one empty line.
        QTest::newRow("LF CR twice: one empty line")
            << QStringLiteral("a\n\r\n\rb") << QStringLiteral("a\n\nb");
        QTest::newRow("two LF: one empty line") << QStringLiteral("a\n\nb") << QStringLiteral("a\n\nb");
        QTest::newRow("two CR: one empty line") << QStringLiteral("a\r\rb") << QStringLiteral("a\n\nb");
        // A CR LF pair followed by a lone CR makes two breaks, since the CR is not joined to the
        // pair before it.
        QTest::newRow("CR LF, then a lone CR") << QStringLiteral("a\r\n\rb") << QStringLiteral("a\n\nb");
        // Only line-break characters are merged, so the blank after the pair is kept.
        QTest::newRow("a blank of the text stays") << QStringLiteral("a\n\r b") << QStringLiteral("a\n b");
        // A pair at the end becomes one trailing newline.
        QTest::newRow("at the end") << QStringLiteral("a\n\r") << QStringLiteral("a\n");
        QTest::newRow("no break") << QStringLiteral("ab") << QStringLiteral("ab");
    }
    void linebreaks()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(shownlinebreaks(text), shown);
    }
};

int main(int argc, char **argv)
{
    // runwindowtest runs the cases of TestUsermgm with the given command-line arguments and
    // returns its result as the exit code.
    return runwindowtest<TestUsermgm>(argc, argv);
}

#include "tst_accountdialog.moc"
