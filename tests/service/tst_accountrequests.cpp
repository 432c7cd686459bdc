// The login and account requests: their life cycle against the local chat
// server, and how replies become results against a scripted one.

#include "accountrequests.h"
#include "chatserverfixture.h"
#include "cipher.h"
#include "fakemainwindow.h"
#include "freshprogram.h"
#include "loginrequest.h"
#include "requestframe.h"
#include "scriptedserver.h"
#include "state.h"

#include <QtTest>

// Each test starts from the state freshprogram() leaves and a new fake window. It then talks
// either to a ChatServerFixture, a chat server run locally, or to a ScriptedServer that records
// every raw request and answers with the action the test sets.
class TestAccountRequests : public QObject {
    Q_OBJECT

private:
    // One certificate serves every ScriptedServer built here; each such test points cafile at its
    // file before any request goes out.
    ScriptedCertificate certificate;
    // Rebuilt in init and dropped in cleanup; the login tests read its retry flag, panel texts and
    // redraw count to see what usercheck did to the window.
    std::unique_ptr<FakeMainWindow> window;

    // Sets the own identity globals that usercheck and remuser send. Per the form fields checked
    // below, key is the MD5 hex of the ID, pwd is the MD5 hex of the password, and remuser's email
    // is the MD5 hex of the lowered address.
    void owner(const QByteArray &id, const QByteArray &pwd, const QByteArray &email)
    {
        OwnID = id;
        OwnPWD = pwd;
        OwnEmail = email;
    }

private slots:
    void init()
    {
        freshprogram();
        window = std::make_unique<FakeMainWindow>();
        langcode = "de";
        // Fills the text table with 126 placeholder texts, indices 0 to 125, then sets entries 89
        // and 90 to the two texts the panel checks below compare with.
        for (int i = 0; i < 126; ++i)
            langtext.append(QStringLiteral("text %1").arg(i));
        langtext[89] = QStringLiteral("No internet connection");
        langtext[90] = QStringLiteral("Not authorized");
    }
    void cleanup()
    {
        window.reset();
        // Every request, a failing one too, must have released the busy count by the time a test
        // ends.
        QCOMPARE(busy, 0);
    }

    void accountlifecycle()
    {
        ChatServerFixture server;
        QVERIFY(server.isrunning());
        server.applytoservice();

        // The last argument is checkonly. The check passes while alice does not exist and creation
        // gives 0; afterwards the same check gives 5, and one with a different password gives 1.
        QCOMPARE(newuser("alice", "alice password", "alice@example.org", true), 0);
        QCOMPARE(newuser("alice", "alice password", "alice@example.org", false), 0);
        QCOMPARE(newuser("alice", "alice password", "alice@example.org", true), 5);
        QCOMPARE(newuser("alice", "another password", "alice@example.org", true), 1);
        QCOMPARE(newuser("bob", "bob password", "bob@example.org", false), 0);

        owner("alice", "alice password", "Alice@Example.ORG");
        // Success sets loggedin, clears the retry flag and panel 2, and redraws the login exactly
        // once.
        QCOMPARE(usercheck(), 0);
        QVERIFY(loggedin);
        QVERIFY(!window->loginretry);
        QCOMPARE(window->panels[2], QString());
        QCOMPARE(window->loginredraws, 1);

        // checknew answers 0 for an existing user and 6 for an unknown one.
        QCOMPARE(checknew("bob"), 0);
        QCOMPARE(checknew("nobody"), 6);
        QCOMPARE(userred("bob"), 0);

        QCOMPARE(chpwd("alice", "alice password", "new password", OwnEmail), 0);
        // After the change the old password is refused: notauthorised clears loggedin, asks for a
        // retry and shows entry 90 of the text table in panel 2.
        QCOMPARE(usercheck(), notauthorised);
        QVERIFY(!loggedin);
        QVERIFY(window->loginretry);
        QCOMPARE(window->panels[2], QStringLiteral("Not authorized"));
        OwnPWD = "new password";
        QCOMPARE(usercheck(), 0);

        // The address goes as the MD5 hex of its ASCII lower case; the server
        // deletes only when it matches the stored address.
        QCOMPARE(remuser(), 0);
        // Once the account is removed, login and checknew, which sends the own ID as key, both
        // give notauthorised.
        QCOMPARE(usercheck(), notauthorised);
        QCOMPARE(checknew("alice"), notauthorised);
    }

    void unreachableservice()
    {
        cafile = certificate.certfile();
        // A port that was free a moment ago: nothing listens there.
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            baseurl = "https://127.0.0.1:" + QByteArray::number(probe.serverPort()) + "/chat/";
        }
        owner("alice", "pw", "a@b.cd");
        // Each request gives noconnection; usercheck also shows entry 89 of the text table in
        // panel 2 and asks for a login retry.
        QCOMPARE(usercheck(), noconnection);
        QCOMPARE(window->panels[2], QStringLiteral("No internet connection"));
        QVERIFY(window->loginretry);
        QCOMPARE(newuser("alice", "pw", "a@b.cd", true), noconnection);
        QCOMPARE(chpwd("alice", "pw", "pw2", "a@b.cd"), noconnection);
        // The expected value is cast to qint32 so that both sides of this QCOMPARE have one type.
        QCOMPARE(remuser(), qint32(noconnection));
        QCOMPARE(userred("bob"), noconnection);
        QCOMPARE(checknew("bob"), noconnection);
    }

    void unconfirmedaccount()
    {
        ChatServerFixture server({QStringLiteral("--require-confirmation")});
        QVERIFY(server.isrunning());
        server.applytoservice();
        QCOMPARE(newuser("alice", "pw alice", "alice@example.org", false), 0);
        QCOMPARE(newuser("bob", "pw bob", "bob@example.org", false), 0);
        // With --require-confirmation set, only alice is confirmed here; the test expects an empty
        // answer from the command.
        QCOMPARE(server.command({QStringLiteral("confirm"), QStringLiteral("alice")}), QString());
        owner("alice", "pw alice", "alice@example.org");
        // Confirmed alice gets 7 when asking about unconfirmed bob; bob cannot log in yet, and his
        // checknew for alice gives 4.
        QCOMPARE(checknew("bob"), 7);
        owner("bob", "pw bob", "bob@example.org");
        QCOMPARE(usercheck(), notauthorised);
        QCOMPARE(checknew("alice"), 4);
    }

    // Number rule (newuser, chpwd) beside the non-negative rule (remuser,
    // userred, checknew).
    void replyrules_data()
    {
        QTest::addColumn<ScriptedServer::Action>("action");
        QTest::addColumn<qint64>("numberrule");
        QTest::addColumn<qint64>("nonnegativerule");
        using S = ScriptedServer;
        QTest::newRow("0 after blanks and a line break") << S::answer("  \r\n0") << qint64(0) << qint64(0);
        QTest::newRow("code 5") << S::answer("5\r\n") << qint64(5) << qint64(5);
        // A negative number passes the number rule but gives noreply under the non-negative rule.
        QTest::newRow("minus three") << S::answer("-3") << qint64(-3) << noreply;
        QTest::newRow("not a number") << S::answer("ok") << noreply << noreply;
        // 4294967296 is one past the 32-bit unsigned range, so both rules refuse it.
        QTest::newRow("past 32 bits") << S::answer("4294967296") << noreply << noreply;
        // An answer that is empty or only blanks counts as noconnection, not as noreply.
        QTest::newRow("empty") << S::answer("") << noconnection << noconnection;
        QTest::newRow("blanks only") << S::answer("   ") << noconnection << noconnection;
        // The phrase is found after trimming the leading line break and the trailing blank, but
        // only with exactly this capitalisation, as the next row shows.
        QTest::newRow("Not authorised") << S::answer("\r\nNot authorised ") << notauthorised << notauthorised;
        QTest::newRow("other capitals") << S::answer("Not Authorised") << noreply << noreply;
        // A status of 500 gives noconnection even though the body reads 0.
        QTest::newRow("HTTP 500") << S::answer("0", 500) << noconnection << noconnection;
    }
    void replyrules()
    {
        QFETCH(ScriptedServer::Action, action);
        QFETCH(qint64, numberrule);
        QFETCH(qint64, nonnegativerule);
        ScriptedServer server(certificate);
        baseurl = server.baseurl();
        cafile = certificate.certfile();
        // The same action answers every request, so each of the five calls below meets this one
        // reply.
        server.otherwise = action;
        owner("alice", "pw", "alice@example.org");
        QCOMPARE(newuser("alice", "pw", "alice@example.org", false), numberrule);
        QCOMPARE(chpwd("alice", "pw", "pw2", "alice@example.org"), numberrule);
        QCOMPARE(remuser(), qint32(nonnegativerule));
        QCOMPARE(userred("bob"), nonnegativerule);
        QCOMPARE(checknew("bob"), nonnegativerule);
    }

    void formfieldsofeachrequest()
    {
        ScriptedServer server(certificate);
        baseurl = server.baseurl();
        cafile = certificate.certfile();
        // An empty own ID and an address with non-ASCII leading bytes and ASCII capitals show what
        // remuser and checknew do with such values.
        owner("", "own pw", "\xc3\x84rger@EXAMPLE.org");

        // The test expects 0 from every call, so only the recorded requests are under test here.
        QCOMPARE(newuser("carol", "carol pw", "Carol@Example.org", true), 0);
        QCOMPARE(newuser("carol", "carol pw", "Carol@Example.org", false), 0);
        QCOMPARE(remuser(), 0);
        QCOMPARE(userred("dave"), 0);
        QCOMPARE(checknew("erin"), 0);
        QCOMPARE(server.requests.size(), 5);

        // check-only and create differ only in checkonly.
        QByteArray check = bodyof(server.requests.at(0)), create = bodyof(server.requests.at(1));
        // The multipart boundary differs per request. It is read from the Content-Type header
        // after the last '=' and replaced by B in each body, so the two bodies can be compared
        // byte for byte.
        check.replace(headervalue(server.requests.at(0), "Content-Type").split('=').last(), "B");
        create.replace(headervalue(server.requests.at(1), "Content-Type").split('=').last(), "B");
        QCOMPARE(formfield(server.requests.at(0), "checkonly"), QByteArray("1"));
        QCOMPARE(formfield(server.requests.at(1), "checkonly"), QByteArray("0"));
        // Setting create's checkonly part to 1 and then finding the bodies equal proves that no
        // other field differs.
        create.replace("name=\"checkonly\"\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: "
                       "quoted-printable\r\n\r\n0",
                       "name=\"checkonly\"\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: "
                       "quoted-printable\r\n\r\n1");
        QCOMPARE(create, check);
        // The new user's name goes as key, hashed, while the email goes as typed, capitals
        // included.
        QCOMPARE(formfield(server.requests.at(0), "key"), md5hex("carol"));
        QCOMPARE(formfield(server.requests.at(0), "email"), QByteArray("Carol@Example.org"));
        QCOMPARE(formfield(server.requests.at(0), "lang"), QByteArray("de"));

        // remuser: only ASCII capitals are lowered before hashing; an empty
        // own ID still goes, as the MD5 hex of nothing.
        const QByteArray removal = server.requests.at(2);
        QVERIFY(removal.startsWith("POST /chat/remuser.php "));
        // So EXAMPLE becomes example, while the non-ASCII leading bytes stay unchanged before
        // hashing.
        QCOMPARE(formfield(removal, "email"), md5hex("\xc3\x84rger@example.org"));
        QCOMPARE(formfield(removal, "key"), md5hex(""));
        QCOMPARE(formfield(removal, "pwd"), md5hex("own pw"));
        // userred sends the other user's hashed name in user and posts to userred.php.
        QCOMPARE(formfield(server.requests.at(3), "user"), md5hex("dave"));
        QVERIFY(server.requests.at(3).startsWith("POST /chat/userred.php "));
        QCOMPARE(formfield(server.requests.at(4), "user"), md5hex("erin"));
        // checknew sends the hashed name as user and the own ID, empty here, hashed as key.
        QCOMPARE(formfield(server.requests.at(4), "key"), md5hex(""));
    }

    void login_data()
    {
        QTest::addColumn<ScriptedServer::Action>("action");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<QString>("panel");
        using S = ScriptedServer;
        const QByteArray own = md5hex("alice");
        // The reply must carry the own ID's lower-case MD5 hex followed by a bar; a leading blank
        // and text after the bar are allowed. A missing bar, upper case or another user's hash
        // gives noreply.
        QTest::newRow("own hash and bar") << S::answer(own + "|") << qint64(0) << QString();
        QTest::newRow("own hash, bar and more")
            << S::answer(" " + own + "|1|x\r\n") << qint64(0) << QString();
        QTest::newRow("own hash without bar") << S::answer(own) << noreply << QString();
        QTest::newRow("upper-case hash") << S::answer(own.toUpper() + "|") << noreply << QString();
        QTest::newRow("other hash") << S::answer(md5hex("bob") + "|") << noreply << QString();
        QTest::newRow("Not authorised")
            << S::answer("Not authorised") << notauthorised << QStringLiteral("Not authorized");
        QTest::newRow("empty") << S::answer("") << noconnection << QStringLiteral("No internet connection");
        QTest::newRow("HTTP 500") << S::answer(own + "|", 500) << noconnection
                                  << QStringLiteral("No internet connection");
    }
    void login()
    {
        QFETCH(ScriptedServer::Action, action);
        QFETCH(qint64, result);
        QFETCH(QString, panel);
        ScriptedServer server(certificate);
        baseurl = server.baseurl();
        cafile = certificate.certfile();
        server.otherwise = action;
        owner("alice", "alice pw", "a@b.cd");
        // loggedin starts opposite to the expected outcome, true before an error row and false
        // before a success row, so the check below proves usercheck set it either way.
        loggedin = result < 0;
        // Panel 2 starts non-empty so every row shows it is overwritten: emptied on success and on
        // noreply, and given the matching text on the two errors.
        window->setstatuspanel(2, QStringLiteral("old text"));
        QCOMPARE(usercheck(), result);
        QCOMPARE(loggedin, result >= 0);
        QCOMPARE(window->loginretry, result < 0);
        QCOMPARE(window->panels[2], panel);
        // Exactly one login redraw happens whatever the reply.
        QCOMPARE(window->loginredraws, 1);
        const QByteArray request = server.requests.first();
        QVERIFY(request.startsWith("POST /chat/usercheck.php "));
        // sign carries the global token as it stands.
        QCOMPARE(formfield(request, "sign"), token);
        QCOMPARE(formfield(request, "key"), md5hex("alice"));
        QCOMPARE(formfield(request, "pwd"), md5hex("alice pw"));
        QCOMPARE(formfield(request, "lang"), QByteArray("de"));
    }

    void loginwithshorttexttable()
    {
        ScriptedServer server(certificate);
        baseurl = server.baseurl();
        cafile = certificate.certfile();
        server.otherwise = ScriptedServer::answer("Not authorised");
        // With a one-entry text table, entries 89 and 90 do not exist; the test expects panel 2 to
        // end up empty on notauthorised.
        langtext = QStringList{QStringLiteral("only one text")};
        QCOMPARE(usercheck(), notauthorised);
        QCOMPARE(window->panels[2], QString());
    }

    void isvalidemail_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("shortest") << QByteArray("a@b.cd") << true;
        QTest::newRow("one-letter tail") << QByteArray("a@b.c") << false;
        QTest::newRow("@ first") << QByteArray("@b.cd") << false;
        QTest::newRow("dot after @") << QByteArray("a@.cd") << false;
        QTest::newRow("no dot after @") << QByteArray("a.b@cd") << false;
        QTest::newRow("two dots") << QByteArray("a@b.c.d") << true;
        QTest::newRow("second @ before dot") << QByteArray("a@b@c.de") << true;
        QTest::newRow("blank in local part") << QByteArray("a b@c.de") << true;
        QTest::newRow("no @") << QByteArray("ab.cd") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void isvalidemail()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(::isvalidemail(text), valid);
    }
};

QTEST_GUILESS_MAIN(TestAccountRequests)
#include "tst_accountrequests.moc"
