// Message exchange through the local chat server: upload, list, download,
// acknowledgement and the removal report, over real HTTPS.

#include "chatserverfixture.h"
#include "chatwire.h"

#include <QtTest>

namespace {

// Every byte value from 0 to 255, repeated; 400 repeats give 102400 bytes, including NUL and high
// bytes.
QByteArray allbytes(int repeat)
{
    QByteArray b;
    for (int r = 0; r < repeat; ++r)
        for (int i = 0; i < 256; ++i)
            b += char(i);
    return b;
}

// Acknowledgement form for a named message; delmsg.php needs del set to 1.
FormParts del(const Account &who, const QByteArray &name)
{
    return who.creds() + FormParts{{"msg", name, {}}, {"del", "1", {}}};
}

// Form for userred.php, in which `who` drops `contact` by its ID digest.
FormParts drop(const Account &who, const Account &contact)
{
    return who.creds() + FormParts{{"user", contact.key(), {}}};
}

} // namespace

// init gives each test function and each data row a new server with alice, bob and carol. cleanup
// tears it down again, so no test sees another's messages. restart drops that server early and
// runs its own.
class TestMessages : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void exchange();
    void listsperrecipient();
    void unknownrecipient();
    void clientfilename_data();
    void clientfilename();
    void refusedcredentials_data();
    void refusedcredentials();
    void removalreport_data();
    void removalreport();
    void removalrefused_data();
    void removalrefused();
    void quotedprintable_data();
    void quotedprintable();
    void restart();

private:
    std::unique_ptr<ChatServerFixture> server_;
    std::unique_ptr<ChatWire> wire_;
};

void TestMessages::init()
{
    server_ = std::make_unique<ChatServerFixture>();
    QVERIFY(server_->isrunning());
    wire_ = std::make_unique<ChatWire>(*server_);
    for (const Account &a : {alice, bob, carol})
        QCOMPARE(answer(*wire_, "new.php", a.create(false)), QByteArray("0"));
}

void TestMessages::cleanup()
{
    wire_.reset();
    server_.reset();
}

void TestMessages::exchange()
{
    const QByteArray message = allbytes(400);
    QCOMPARE(answer(*wire_, "msgsend.php", alice.send(bob, message)), QByteArray("0"));

    const QList<QByteArrayList> entries = listentries(answer(*wire_, "getmsgcount.php", bob.count()));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].size(), 3);
    const QByteArray name = entries[0][0];
    // Message names are 24 lower-case hex characters and have no suffix.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(QString::fromLatin1(name)).hasMatch());
    // Each entry lists the name, the size in bytes and the sender's ID digest, in that order.
    QCOMPARE(entries[0][1], QByteArray::number(message.size()));
    QCOMPARE(entries[0][2], alice.key());

    // A download alone leaves the message waiting; the acknowledgement removes it.
    for (int round = 0; round < 2; ++round) {
        const Reply r = wire_->get(bob.getquery(name));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, message);
    }
    QCOMPARE(listentries(answer(*wire_, "getmsgcount.php", bob.count())).size(), 1);
    QCOMPARE(answer(*wire_, "delmsg.php", del(bob, name)), QByteArray("0"));
    // With nothing waiting, getmsgcount.php replies with an empty body.
    QCOMPARE(answer(*wire_, "getmsgcount.php", bob.count()), QByteArray());
    QCOMPARE(wire_->get(bob.getquery(name)).status, 404);
    // A second acknowledgement of the same name finds nothing and gets 404.
    QCOMPARE(answer(*wire_, "delmsg.php", del(bob, name)), QByteArray("HTTP 404"));
    // Neither the stored body nor an upload file remains after the acknowledgement.
    QCOMPARE(filecount(*server_, "messages"), 0);
    QCOMPARE(filecount(*server_, "incoming"), 0);
}

void TestMessages::listsperrecipient()
{
    QCOMPARE(answer(*wire_, "msgsend.php", alice.send(bob, "first from alice")), QByteArray("0"));
    QCOMPARE(answer(*wire_, "msgsend.php", carol.send(bob, "from carol")), QByteArray("0"));
    QCOMPARE(answer(*wire_, "msgsend.php", alice.send(bob, "second from alice")), QByteArray("0"));
    QCOMPARE(answer(*wire_, "msgsend.php", bob.send(alice, "to alice")), QByteArray("0"));

    // Each recipient sees only their own messages, in the order they arrived.
    const QList<QByteArrayList> forbob = listentries(answer(*wire_, "getmsgcount.php", bob.count()));
    QCOMPARE(forbob.size(), 3);
    const QByteArray expected[][2] = {
        {"first from alice", alice.key()}, {"from carol", carol.key()}, {"second from alice", alice.key()}};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(forbob[i][2], expected[i][1]);
        QCOMPARE(wire_->get(bob.getquery(forbob[i][0])).body, expected[i][0]);
    }
    const QList<QByteArrayList> foralice = listentries(answer(*wire_, "getmsgcount.php", alice.count()));
    QCOMPARE(foralice.size(), 1);
    QCOMPARE(foralice[0][2], bob.key());
    QCOMPARE(answer(*wire_, "getmsgcount.php", carol.count()), QByteArray());

    // Nobody reaches another recipient's message by its name.
    QCOMPARE(wire_->get(carol.getquery(forbob[1][0])).status, 404);
    QCOMPARE(answer(*wire_, "delmsg.php", del(carol, forbob[1][0])), QByteArray("HTTP 404"));
    QCOMPARE(listentries(answer(*wire_, "getmsgcount.php", bob.count())).size(), 3);
    // Four bodies are stored: three for bob and one for alice.
    QCOMPARE(filecount(*server_, "messages"), 4);
}

void TestMessages::unknownrecipient()
{
    // "6" is the reply for an unknown recipient, and the upload leaves no file behind.
    QCOMPARE(answer(*wire_, "msgsend.php", alice.send(nobody, "lost")), QByteArray("6"));
    QCOMPARE(filecount(*server_, "messages"), 0);
    QCOMPARE(filecount(*server_, "incoming"), 0);
}

void TestMessages::clientfilename_data()
{
    QTest::addColumn<QByteArray>("filename");
    QTest::newRow("parent folders") << QByteArray("../../chatserver.db");
    QTest::newRow("absolute") << QByteArray("/tmp/varnholm-chatserver-test");
    QTest::newRow("message store name") << QByteArray("1.msg");
}

void TestMessages::clientfilename()
{
    QFETCH(QByteArray, filename);
    // The uploaded file's own name is never used on the server.
    FormParts parts = alice.send(bob, "first");
    QCOMPARE(answer(*wire_, "msgsend.php", parts), QByteArray("0"));
    // The last part of alice.send is the file part; only its bytes and file name change.
    parts.last().value = "second";
    parts.last().filename = filename;
    QCOMPARE(answer(*wire_, "msgsend.php", parts), QByteArray("0"));

    const QList<QByteArrayList> entries = listentries(answer(*wire_, "getmsgcount.php", bob.count()));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(wire_->get(bob.getquery(entries[0][0])).body, QByteArray("first"));
    QCOMPARE(wire_->get(bob.getquery(entries[1][0])).body, QByteArray("second"));
    // Bodies are stored under numbers in arrival order, whatever name the client gave.
    QCOMPARE(QDir(server_->datadir() + QStringLiteral("/messages")).entryList(QDir::Files),
             QStringList({QStringLiteral("1.msg"), QStringLiteral("2.msg")}));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/varnholm-chatserver-test")));
    // alice still exists after the upload, so a check-only create for her gets "5".
    QCOMPARE(answer(*wire_, "new.php", alice.create(true)), QByteArray("5"));
}

void TestMessages::refusedcredentials_data()
{
    QTest::addColumn<QByteArray>("endpoint");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("password");

    // A token that is not the configured one, used on every endpoint.
    const QByteArray badtoken = "0000000000AAAAAAAAAA";
    for (const char *e : {"getmsgcount.php", "msgsend.php", "delmsg.php", "userred.php", "getmsg.php"}) {
        // Each endpoint is tried with a wrong token, and with alice's password on bob's ID.
        QTest::addRow("%s wrong token", e) << QByteArray(e) << badtoken << bob.password;
        QTest::addRow("%s wrong password", e) << QByteArray(e) << defaulttoken << alice.password;
    }
}

void TestMessages::refusedcredentials()
{
    QFETCH(QByteArray, endpoint);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, password);

    QCOMPARE(answer(*wire_, "msgsend.php", alice.send(bob, "waiting")), QByteArray("0"));
    const QByteArray before = answer(*wire_, "getmsgcount.php", bob.count());
    const QByteArray name = listentries(before).value(0).value(0);

    // Bob's ID with the row's password and no e-mail.
    const Account who{bob.id, password, {}};
    const FormParts creds = who.creds(token);
    QByteArray reply;
    if (endpoint == "getmsg.php") {
        const Reply r = wire_->get("getmsg.php?sign=" + token + "&key=" + who.key() + "&pwd=" + who.pwd() +
                                   "&msg=" + name);
        // getmsg.php reports refused credentials with status 200 and a text, like the form
        // endpoints.
        QCOMPARE(r.status, 200);
        reply = r.body;
    } else if (endpoint == "msgsend.php") {
        reply =
            answer(*wire_, endpoint,
                   creds + FormParts{{"an", alice.key(), {}}, {"stemp", "X", {}}, {"file1", "m", "m.tmp"}});
    } else if (endpoint == "delmsg.php") {
        reply = answer(*wire_, endpoint, creds + FormParts{{"msg", name, {}}, {"del", "1", {}}});
    } else if (endpoint == "userred.php") {
        reply = answer(*wire_, endpoint, creds + FormParts{{"user", alice.key(), {}}});
    } else {
        reply = answer(*wire_, endpoint, creds);
    }
    QCOMPARE(reply, QByteArray("Not authorised"));
    // Nothing changed: bob's list is the same, a refused send reached no one, and one body is
    // stored.
    QCOMPARE(answer(*wire_, "getmsgcount.php", bob.count()), before);
    QCOMPARE(answer(*wire_, "getmsgcount.php", alice.count()), QByteArray());
    QCOMPARE(filecount(*server_, "messages"), 1);
}

void TestMessages::removalreport_data()
{
    // reports lists what bob's successive polls must return.
    QTest::addColumn<QList<QByteArray>>("removers"); // IDs that drop bob, in order
    QTest::addColumn<QList<QByteArray>>("reports");  // the MD5 hex bob is told, poll by poll

    QTest::newRow("one removal") << QList<QByteArray>{"alice"} << QList<QByteArray>{alice.key()};
    // One remover dropping bob twice still gives a single report.
    QTest::newRow("dropped twice by one")
        << QList<QByteArray>{"alice", "alice"} << QList<QByteArray>{alice.key()};
    QTest::newRow("two removers") << QList<QByteArray>{"carol", "alice"}
                                  << QList<QByteArray>{carol.key(), alice.key()};
}

void TestMessages::removalreport()
{
    QFETCH(QList<QByteArray>, removers);
    QFETCH(QList<QByteArray>, reports);

    QCOMPARE(answer(*wire_, "msgsend.php", carol.send(bob, "waiting for bob")), QByteArray("0"));
    for (const QByteArray &id : removers) {
        // Rows name only alice or carol.
        const Account &remover = id == alice.id ? alice : carol;
        QCOMPARE(answer(*wire_, "userred.php", drop(remover, bob)), QByteArray("0"));
    }
    // The remover's own list is not touched.
    QCOMPARE(answer(*wire_, "getmsgcount.php", alice.count()), QByteArray());

    // Each report reaches bob once, then the waiting list comes back.
    for (const QByteArray &removerhash : reports)
        QCOMPARE(answer(*wire_, "getmsgcount.php", bob.count()), "1000000000+++---" + removerhash);
    // After the reports, two polls return the same list, so listing never consumes it.
    for (int round = 0; round < 2; ++round) {
        const QList<QByteArrayList> entries = listentries(answer(*wire_, "getmsgcount.php", bob.count()));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0][2], carol.key());
    }
}

void TestMessages::removalrefused_data()
{
    QTest::addColumn<QByteArray>("contact");
    QTest::addColumn<QByteArray>("reply");

    // "6" refuses an unknown contact and "2" refuses removing oneself; neither leaves anything in
    // alice's list.
    QTest::newRow("unknown contact") << md5hex("nobody") << QByteArray("6");
    QTest::newRow("oneself") << alice.key() << QByteArray("2");
}

void TestMessages::removalrefused()
{
    QFETCH(QByteArray, contact);
    QFETCH(QByteArray, reply);
    QCOMPARE(answer(*wire_, "userred.php", alice.creds() + FormParts{{"user", contact, {}}}), reply);
    QCOMPARE(answer(*wire_, "getmsgcount.php", alice.count()), QByteArray());
}

void TestMessages::quotedprintable_data()
{
    // How the key field of a login travels: all of these carry alice's ID digest.
    QTest::addColumn<QByteArray>("encodedkey");

    const QByteArray key = alice.key();
    // Escapes each character as "=XX". A key character is an ASCII hex digit, so it is two hex
    // digits, e.g. 'a' (0x61) becomes "=61".
    QByteArray upper, lower;
    for (char c : key) {
        upper += "=" + QByteArray::number(uchar(c), 16).toUpper();
        lower += "=" + QByteArray::number(uchar(c), 16);
    }
    QTest::newRow("plain") << key;
    QTest::newRow("every byte escaped") << upper;
    QTest::newRow("lower-case escapes") << lower;
    QTest::newRow("soft line break") << key.left(10) + "=\r\n" + key.mid(10);
    // upper.left(60) is exactly 20 three-byte escapes, so the soft break falls between two
    // escapes.
    QTest::newRow("soft break between escapes") << upper.left(60) + "=\r\n" + upper.mid(60);
    // Spaces between "=" and the line break must be ignored.
    QTest::newRow("transport padding") << key.left(10) + "=  \r\n" + key.mid(10);
    QTest::newRow("soft break ending the value") << key + "=";
    QTest::newRow("soft break and line break ending the value") << key + "=\r\n";
}

void TestMessages::quotedprintable()
{
    QFETCH(QByteArray, encodedkey);
    const QByteArray body = textpart("sign", defaulttoken) + textpart("key", encodedkey) +
                            textpart("pwd", alice.pwd()) + textpart("lang", "en") + "--" + boundary +
                            "--\r\n";
    const Reply r = wire_->post("usercheck.php", body);
    QCOMPARE(r.status, 200);
    // A successful usercheck replies with the account's ID digest and "|".
    QCOMPARE(r.body, alice.key() + "|");
}

void TestMessages::restart()
{
    // Drops the server init made, since this test runs two servers on its own data directory.
    cleanup();
    QTemporaryDir data;
    // Both servers get the same data directory, so the second finds what the first stored.
    const QStringList ondata{QStringLiteral("--data"), data.path()};
    QByteArrayList names;
    {
        ChatServerFixture first(ondata);
        ChatWire wire(first);
        QCOMPARE(answer(wire, "new.php", alice.create(false)), QByteArray("0"));
        QCOMPARE(answer(wire, "new.php", bob.create(false)), QByteArray("0"));
        QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, "kept")), QByteArray("0"));
        QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, "body lost")), QByteArray("0"));
        for (const QByteArrayList &e : listentries(answer(wire, "getmsgcount.php", bob.count())))
            names << e[0];
        QCOMPARE(names.size(), 2);
    }
    // What a crash could leave: an upload half received, a body without its
    // row, a row whose body is gone.
    const QString dir = data.path();
    // Empty files stand for a half-received upload and for a body with no row.
    QVERIFY(QFile(dir + QStringLiteral("/incoming/0123.part")).open(QIODevice::WriteOnly));
    QVERIFY(QFile(dir + QStringLiteral("/messages/77.msg")).open(QIODevice::WriteOnly));
    // The body of the second message is deleted, leaving its row without a file.
    QVERIFY(QFile::remove(dir + QStringLiteral("/messages/2.msg")));

    // On start the second server must discard the upload, remove the body without a row and drop
    // the row without a body.
    ChatServerFixture second(ondata);
    QVERIFY(second.isrunning());
    ChatWire wire(second);
    QCOMPARE(answer(wire, "usercheck.php", alice.creds() + FormParts{{"lang", "en", {}}}), alice.key() + "|");
    const QList<QByteArrayList> entries = listentries(answer(wire, "getmsgcount.php", bob.count()));
    QCOMPARE(entries.size(), 1);
    // Only the first message survives, under the same name.
    QCOMPARE(entries[0][0], names[0]);
    QCOMPARE(wire.get(bob.getquery(names[0])).body, QByteArray("kept"));
    // Only 1.msg remains, so 77.msg was removed on start.
    QCOMPARE(QDir(dir + QStringLiteral("/messages")).entryList(QDir::Files),
             QStringList{QStringLiteral("1.msg")});
    QCOMPARE(second.datadir(), dir);
    QCOMPARE(filecount(second, "incoming"), 0);
}

QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
