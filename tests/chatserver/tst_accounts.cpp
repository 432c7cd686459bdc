// Account endpoints of the local chat server over real HTTPS.

#include "chatserverfixture.h"
#include "chatwire.h"

#include <QTemporaryDir>
#include <QtTest>

// Each slot starts its own ChatServerFixture, so accounts and messages never carry over from one
// slot or row to the next.
class TestAccounts : public QObject {
    Q_OBJECT

private slots:
    void newuser_data();
    void newuser();
    void usercheck_data();
    void usercheck();
    void changepassword();
    void removeaccount_data();
    void removeaccount();
    void checknew_data();
    void checknew();
    void confirmation();
    void tokenfromconfig();
    void version();
    void setupdownload();
};

// The rows pin down new.php's answers. "0" means free or created, "1" means the ID is taken, "5"
// means the ID and password match an existing account, "2" means a bad address, and a wrong token
// is refused.
void TestAccounts::newuser_data()
{
    QTest::addColumn<bool>("existing"); // alice exists before the request
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("email");
    QTest::addColumn<QByteArray>("checkonly");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("created"); // the ID has an account afterwards, with this password

    const QByteArray t = defaulttoken;
    // Checking and creating a free ID both answer "0", but only creating leaves an account behind.
    QTest::newRow("check free ID") << false << alice.id << alice.password << alice.email << QByteArray("1")
                                   << t << QByteArray("0") << false;
    QTest::newRow("create free ID") << false << alice.id << alice.password << alice.email << QByteArray("0")
                                    << t << QByteArray("0") << true;
    QTest::newRow("check taken ID") << true << alice.id << QByteArray("otherpassword") << alice.email
                                    << QByteArray("1") << t << QByteArray("1") << false;
    QTest::newRow("create taken ID") << true << alice.id << QByteArray("otherpassword") << alice.email
                                     << QByteArray("0") << t << QByteArray("1") << false;
    // The right password on an existing ID answers "5" in both modes, and the account remains
    // usable.
    QTest::newRow("check own account") << true << alice.id << alice.password << alice.email << QByteArray("1")
                                       << t << QByteArray("5") << true;
    QTest::newRow("create own account") << true << alice.id << alice.password << alice.email
                                        << QByteArray("0") << t << QByteArray("5") << true;
    // An address without '@', or an empty one, is rejected on creation. A mere check with an empty
    // address still answers "0", so the check does not look at the address.
    QTest::newRow("create without @")
        << false << alice.id << alice.password << QByteArray("alice.mail.example") << QByteArray("0") << t
        << QByteArray("2") << false;
    QTest::newRow("create with empty e-mail") << false << alice.id << alice.password << QByteArray()
                                              << QByteArray("0") << t << QByteArray("2") << false;
    QTest::newRow("check with empty e-mail") << false << alice.id << alice.password << QByteArray()
                                             << QByteArray("1") << t << QByteArray("0") << false;
    // A wrong token is refused before anything is created.
    QTest::newRow("wrong token") << false << alice.id << alice.password << alice.email << QByteArray("0")
                                 << QByteArray("XXXXXXXXXXXXXXXXXXXX") << QByteArray("Not authorised")
                                 << false;
}

void TestAccounts::newuser()
{
    QFETCH(bool, existing);
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, email);
    QFETCH(QByteArray, checkonly);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, reply);
    QFETCH(bool, created);

    ChatServerFixture server;
    QVERIFY(server.isrunning());
    ChatWire wire(server);
    // The existing account is made with alice's own password, so the taken-ID rows differ from the
    // own-account rows only by password.
    if (existing)
        QCOMPARE(answer(wire, "new.php", alice.create(false)), QByteArray("0"));

    // The form is built by hand rather than through Account::create, so token, address and
    // checkonly can vary per row; lang is "de" here.
    const FormParts form{{"sign", token, {}},  {"key", md5hex(id), {}}, {"pwd", md5hex(password), {}},
                         {"email", email, {}}, {"lang", "de", {}},      {"checkonly", checkonly, {}}};
    QCOMPARE(answer(wire, "new.php", form), reply);

    const Account probe{id, password, email};
    // The probe logs in with the row's ID and password, and success answers the ID's key followed
    // by "|". For taken-ID rows the other password fails, which shows that the existing account
    // kept its password.
    QCOMPARE(answer(wire, "usercheck.php", probe.creds() + FormParts{{"lang", "en", {}}}),
             created ? probe.key() + "|" : QByteArray("Not authorised"));
}

void TestAccounts::usercheck_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("reply");

    // A successful login answers the MD5 key of the ID followed by '|'.
    QTest::newRow("accepted") << alice.id << alice.password << defaulttoken << alice.key() + "|";
    QTest::newRow("wrong password") << alice.id << bob.password << defaulttoken
                                    << QByteArray("Not authorised");
    QTest::newRow("unknown ID") << nobody.id << nobody.password << defaulttoken
                                << QByteArray("Not authorised");
    QTest::newRow("wrong token") << alice.id << alice.password << QByteArray("1GiRvH7MtUbFYtfBwrQG")
                                 << QByteArray("Not authorised");
    QTest::newRow("empty token") << alice.id << alice.password << QByteArray()
                                 << QByteArray("Not authorised");
}

void TestAccounts::usercheck()
{
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, reply);

    ChatServerFixture server;
    ChatWire wire(server);
    QCOMPARE(answer(wire, "new.php", alice.create(false)), QByteArray("0"));
    // The address is left empty because creds sends only the ID and password.
    const Account who{id, password, {}};
    QCOMPARE(answer(wire, "usercheck.php", who.creds(token) + FormParts{{"lang", "en", {}}}), reply);
}

void TestAccounts::changepassword()
{
    ChatServerFixture server;
    ChatWire wire(server);
    QCOMPARE(answer(wire, "new.php", alice.create(false)), QByteArray("0"));
    // renewed shares alice's ID but not her password, so until the change its creds carry a wrong
    // current password.
    const Account renewed{alice.id, "newalicepassword", alice.email};
    const FormParts change{{"newpwd", renewed.pwd(), {}}, {"email", alice.email, {}}, {"lang", "en", {}}};

    // Wrong current password: refused, nothing changes.
    QCOMPARE(answer(wire, "chpwd.php", renewed.creds() + change), QByteArray("Not authorised"));
    QCOMPARE(answer(wire, "usercheck.php", alice.creds() + FormParts{{"lang", "en", {}}}), alice.key() + "|");

    // After the change the old password fails and the new one logs in.
    QCOMPARE(answer(wire, "chpwd.php", alice.creds() + change), QByteArray("0"));
    QCOMPARE(answer(wire, "usercheck.php", alice.creds() + FormParts{{"lang", "en", {}}}),
             QByteArray("Not authorised"));
    QCOMPARE(answer(wire, "usercheck.php", renewed.creds() + FormParts{{"lang", "en", {}}}),
             alice.key() + "|");
    // A check with the new password answers "5", so new.php also sees the changed password.
    QCOMPARE(answer(wire, "new.php", renewed.create(true)), QByteArray("5"));
}

// remuser.php wants the MD5 of the lower-cased address. The same address with its capitals kept,
// or another address, answers "2"; a wrong password is refused.
void TestAccounts::removeaccount_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("emailhash");
    QTest::addColumn<QByteArray>("reply");

    // The client lower-cases the ASCII letters of the address before hashing it.
    const QByteArray right = md5hex("alice.example@mail.example");
    QTest::newRow("deleted") << alice.password << right << QByteArray("0");
    QTest::newRow("address not lower-cased") << alice.password << md5hex(alice.email) << QByteArray("2");
    QTest::newRow("other address") << alice.password << md5hex("bob@mail.example") << QByteArray("2");
    QTest::newRow("wrong password") << bob.password << right << QByteArray("Not authorised");
}

void TestAccounts::removeaccount()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, emailhash);
    QFETCH(QByteArray, reply);

    ChatServerFixture server;
    ChatWire wire(server);
    QCOMPARE(answer(wire, "new.php", alice.create(false)), QByteArray("0"));
    QCOMPARE(answer(wire, "new.php", bob.create(false)), QByteArray("0"));
    // One message from bob waits for alice, so the row can show what a deletion does to it.
    QCOMPARE(answer(wire, "msgsend.php", bob.send(alice, QByteArray(100, 'm'))), QByteArray("0"));
    QCOMPARE(filecount(server, "messages"), 1);

    const Account who{alice.id, password, {}};
    QCOMPARE(answer(wire, "remuser.php", who.creds() + FormParts{{"email", emailhash, {}}}), reply);

    const bool gone = reply == "0";
    // After a deletion alice's ID is free again ("0"); otherwise the check still finds her own
    // account ("5").
    QCOMPARE(answer(wire, "new.php", alice.create(true)), QByteArray(gone ? "0" : "5"));
    // The messages that waited for the deleted account go with it.
    QCOMPARE(filecount(server, "messages"), gone ? 0 : 1);
    // bob's account is untouched in every row.
    QCOMPARE(answer(wire, "new.php", bob.create(true)), QByteArray("5"));
}

// The server requires confirmation. alice and bob get confirmed, carol does not, and nobody has no
// account. checknew.php answers "0", "7" and "6" for these three.
void TestAccounts::checknew_data()
{
    QTest::addColumn<QByteArray>("contact");
    QTest::addColumn<QByteArray>("askerpassword");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("active contact") << bob.id << alice.password << QByteArray("0");
    QTest::newRow("no such account") << nobody.id << alice.password << QByteArray("6");
    QTest::newRow("unconfirmed contact") << carol.id << alice.password << QByteArray("7");
    // bob's password under alice's ID is refused.
    QTest::newRow("asker refused") << bob.id << bob.password << QByteArray("Not authorised");
}

void TestAccounts::checknew()
{
    QFETCH(QByteArray, contact);
    QFETCH(QByteArray, askerpassword);
    QFETCH(QByteArray, reply);

    ChatServerFixture server({QStringLiteral("--require-confirmation")});
    ChatWire wire(server);
    for (const Account &a : {alice, bob, carol})
        QCOMPARE(answer(wire, "new.php", a.create(false)), QByteArray("0"));
    // Only alice and bob are confirmed through the server command; carol stays unconfirmed.
    QCOMPARE(server.command({QStringLiteral("confirm"), QStringLiteral("alice")}), QString());
    QCOMPARE(server.command({QStringLiteral("confirm"), QStringLiteral("bob")}), QString());

    const Account asker{alice.id, askerpassword, {}};
    QCOMPARE(answer(wire, "checknew.php", asker.creds() + FormParts{{"user", md5hex(contact), {}}}), reply);
}

void TestAccounts::confirmation()
{
    ChatServerFixture server({QStringLiteral("--require-confirmation")});
    ChatWire wire(server);
    const FormParts lang{{"lang", "en", {}}};
    QCOMPARE(answer(wire, "new.php", alice.create(false)), QByteArray("0"));
    QCOMPARE(answer(wire, "new.php", bob.create(false)), QByteArray("0"));

    // Until confirmed, the account exists but cannot log in or exchange messages.
    QCOMPARE(answer(wire, "new.php", alice.create(true)), QByteArray("5"));
    QCOMPARE(answer(wire, "usercheck.php", alice.creds() + lang), QByteArray("Not authorised"));
    QCOMPARE(answer(wire, "getmsgcount.php", alice.count()), QByteArray("Not authorised"));
    QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, "text")), QByteArray("Not authorised"));
    // An unconfirmed asker gets "4" from checknew.php, while its other requests are refused
    // outright.
    QCOMPARE(answer(wire, "checknew.php", alice.creds() + FormParts{{"user", bob.key(), {}}}),
             QByteArray("4"));

    QCOMPARE(server.command({QStringLiteral("confirm"), QStringLiteral("nobody")}, 1,
                            "chatserver: no account nobody"),
             QString());
    QCOMPARE(server.command({QStringLiteral("confirm"), QStringLiteral("alice")}), QString());
    QCOMPARE(answer(wire, "usercheck.php", alice.creds() + lang), alice.key() + "|");
    // Once alice is confirmed, bob, who is still unconfirmed, is reported as "7".
    QCOMPARE(answer(wire, "checknew.php", alice.creds() + FormParts{{"user", bob.key(), {}}}),
             QByteArray("7"));
    // Messages to an unconfirmed account wait for it.
    QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, "text")), QByteArray("0"));
    QCOMPARE(answer(wire, "usercheck.php", bob.creds() + lang), QByteArray("Not authorised"));

    // Without the option, new accounts are active at once.
    ChatServerFixture open;
    ChatWire openwire(open);
    QCOMPARE(answer(openwire, "new.php", alice.create(false)), QByteArray("0"));
    QCOMPARE(answer(openwire, "usercheck.php", alice.creds() + lang), alice.key() + "|");
}

void TestAccounts::tokenfromconfig()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("chatserver.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The Token entry of the [Server] section replaces the default token.
    f.write("[Server]\nToken=Abcdefghij0123456789\n");
    f.close();

    ChatServerFixture server({QStringLiteral("--config"), ini});
    QVERIFY(server.isrunning());
    ChatWire wire(server);
    const FormParts withdefault{{"sign", defaulttoken, {}}};
    const FormParts withconfigured{{"sign", "Abcdefghij0123456789", {}}};
    QCOMPARE(answer(wire, "checkversion.php", withdefault), QByteArray("Not authorised"));
    QCOMPARE(answer(wire, "checkversion.php", withconfigured), QByteArray("0.0.0.0"));
}

void TestAccounts::version()
{
    ChatServerFixture server({QStringLiteral("--version"), QStringLiteral("1.0.2.6")});
    ChatWire wire(server);
    QCOMPARE(answer(wire, "checkversion.php", {{"sign", defaulttoken, {}}}), QByteArray("1.0.2.6"));
    QCOMPARE(answer(wire, "checkversion.php", {{"sign", "wrongtoken", {}}}), QByteArray("Not authorised"));
}

void TestAccounts::setupdownload()
{
    QTemporaryDir dir;
    const QString setup = dir.filePath(QStringLiteral("setup.bin"));
    QByteArray bytes;
    // The pattern i×7 mod 256 runs through every byte value, since 7 shares no factor with 256.
    // 300000 bytes exceed one 1 MiB-free small reply, and any mangled byte would break the
    // comparison.
    for (int i = 0; i < 300000; ++i)
        bytes += char(i * 7 % 256);
    QFile f(setup);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    ChatServerFixture server(
        {QStringLiteral("--setup"), setup, QStringLiteral("--setup-name"), QStringLiteral("Varnholm")});
    ChatWire wire(server);
    // The download path is the setup name followed by "_Setup". Another name, or another character
    // in place of '_', answers 404.
    const Reply r = wire.get("Varnholm_Setup");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, bytes);
    QCOMPARE(wire.get("Other_Setup").status, 404);
    QCOMPARE(wire.get("VarnholmXSetup").status, 404);

    // A server started without --setup answers 404 for the same path.
    ChatServerFixture plain;
    QCOMPARE(ChatWire(plain).get("Varnholm_Setup").status, 404);
}

// The tests need no GUI, so the test main runs them under a core application.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
