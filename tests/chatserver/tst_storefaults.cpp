// The chat server after a database error, over real HTTPS: while another
// connection holds the database's write lock, a writing request fails alone
// and the failure reaches the log whatever crowd of clients fills it; once
// the lock is free every request works again, and a change the server
// confirmed is committed, so it outlives a crash.

#include "chatserverfixture.h"
#include "chatwire.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A second connection to the server's database, as another program would hold one.
class Database {
public:
    explicit Database(const QString &datadir)
    {
        const QByteArray file = QFile::encodeName(datadir + QStringLiteral("/chatserver.db"));
        ok_ = sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        // The server's own short writes must not fail the test's lock.
        sqlite3_busy_timeout(db_, 60000);
    }
    ~Database()
    {
        if (!sqlite3_get_autocommit(db_))
            exec("ROLLBACK");
        sqlite3_close(db_);
    }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool ok() const { return ok_; }
    // Holds the write lock until release().
    bool lock() { return exec("BEGIN IMMEDIATE"); }
    // Holds a read transaction, as a long report or backup would, until release().
    bool read() { return exec("BEGIN") && !value("SELECT count(*) FROM accounts").startsWith("error"); }
    bool release() { return exec("ROLLBACK"); }
    // Writes `mib` MiB to a table of its own in one transaction.
    bool fill(int mib)
    {
        const QByteArray rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                QByteArray::number(mib) +
                                ") INSERT INTO ballast SELECT zeroblob(1048576) FROM n";
        return exec("CREATE TABLE IF NOT EXISTS ballast(b BLOB)") && exec(rows.constData());
    }

    // The first column of the first row as text: what is committed, nothing else.
    QByteArray value(const QByteArray &sql)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.constData(), -1, &s, nullptr) != SQLITE_OK)
            return "error: " + QByteArray(sqlite3_errmsg(db_));
        QByteArray out;
        if (sqlite3_step(s) == SQLITE_ROW)
            out = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        return out;
    }

private:
    bool exec(const char *sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3 *db_ = nullptr;
    bool ok_ = false;
};

QByteArray passwordrecord(const Account &a)
{
    return "SELECT pwdrecord FROM accounts WHERE idhash = '" + a.key() + "'";
}

const QByteArray messagecount = "SELECT count(*) FROM messages";

FormParts newpassword(const Account &a, const QByteArray &password)
{
    return a.creds() +
           FormParts{{"newpwd", md5hex(password), {}}, {"email", a.email, {}}, {"lang", "en", {}}};
}

} // namespace

class TestStoreFaults : public QObject {
    Q_OBJECT

private slots:
    void heldLock_data();
    void heldLock();
    void failureOutlivesCrowd();
    void readsGoOnUnderHeldLock();
    void journalShrinksAfterLongRead();
    void confirmedPasswordSurvivesCrash();
};

void TestStoreFaults::heldLock_data()
{
    QTest::addColumn<QByteArray>("endpoint");
    QTest::addColumn<QByteArray>("failed"); // the answer while the lock is held
    QTest::addColumn<QByteArray>("done");   // the answer once it is free
    // SQL whose answer the change alters and the other writers below do not.
    QTest::addColumn<QByteArray>("probe");

    QTest::newRow("new.php") << QByteArray("new.php") << QByteArray("3") << QByteArray("0")
                             << QByteArray("SELECT count(*) FROM accounts");
    QTest::newRow("chpwd.php") << QByteArray("chpwd.php") << QByteArray("3") << QByteArray("0")
                               << passwordrecord(alice);
    QTest::newRow("userred.php") << QByteArray("userred.php") << QByteArray("3") << QByteArray("0")
                                 << QByteArray("SELECT count(*) FROM removals");
    QTest::newRow("remuser.php") << QByteArray("remuser.php") << QByteArray("3") << QByteArray("0")
                                 << QByteArray("SELECT count(*) FROM accounts");
    QTest::newRow("msgsend.php") << QByteArray("msgsend.php") << QByteArray("HTTP 500") << QByteArray("0")
                                 << messagecount + " WHERE sender = '" + alice.key() + "'";
    QTest::newRow("delmsg.php") << QByteArray("delmsg.php") << QByteArray("HTTP 500") << QByteArray("0")
                                << messagecount + " WHERE recipient = '" + bob.key() + "'";
    QTest::newRow("getmsgcount.php taking a removal report")
        << QByteArray("getmsgcount.php") << QByteArray("HTTP 500") << "1000000000+++---" + bob.key()
        << QByteArray("SELECT count(*) FROM removals");
}

void TestStoreFaults::heldLock()
{
    QFETCH(QByteArray, endpoint);
    QFETCH(QByteArray, failed);
    QFETCH(QByteArray, done);
    QFETCH(QByteArray, probe);

    ChatServerFixture server;
    QVERIFY(server.isrunning());
    ChatWire wire(server);
    // alice, bob and carol; one message waits for bob; bob removed alice.
    for (const Account &a : {alice, bob, carol})
        QCOMPARE(answer(wire, "new.php", a.create(false)), QByteArray("0"));
    QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, "waiting")), QByteArray("0"));
    QCOMPARE(answer(wire, "userred.php", bob.creds() + FormParts{{"user", alice.key(), {}}}),
             QByteArray("0"));
    const QList<QByteArrayList> waiting = listentries(answer(wire, "getmsgcount.php", bob.count()));
    QCOMPARE(waiting.size(), 1);

    const QHash<QByteArray, FormParts> requests{
        {"new.php", nobody.create(false)},
        {"chpwd.php", newpassword(alice, "newalicepassword")},
        {"userred.php", alice.creds() + FormParts{{"user", bob.key(), {}}}},
        {"remuser.php", alice.creds() + FormParts{{"email", md5hex(alice.email.toLower()), {}}}},
        {"msgsend.php", alice.send(bob, "under the lock")},
        {"delmsg.php", bob.creds() + FormParts{{"msg", waiting[0][0], {}}, {"del", "1", {}}}},
        {"getmsgcount.php", alice.count()},
    };
    const FormParts request = requests.value(endpoint);
    QVERIFY(!request.isEmpty());

    Database db(server.datadir());
    QVERIFY(db.ok());
    const QByteArray before = db.value(probe);
    QVERIFY(db.lock());
    QCOMPARE(answer(wire, endpoint, request), failed);
    QVERIFY(db.release());
    QCOMPARE(db.value(probe), before);
    QCOMPARE(filecount(server, QStringLiteral("incoming")), 0);

    // Other writers work at once, and what they confirm is committed when
    // the answer arrives.
    const QByteArray messages = db.value(messagecount);
    QCOMPARE(answer(wire, "msgsend.php", bob.send(carol, "after the lock")), QByteArray("0"));
    QCOMPARE(db.value(messagecount).toInt(), messages.toInt() + 1);
    const QByteArray carolrecord = db.value(passwordrecord(carol));
    QCOMPARE(answer(wire, "chpwd.php", newpassword(carol, "newcarolpassword")), QByteArray("0"));
    QVERIFY(db.value(passwordrecord(carol)) != carolrecord);

    // The request that failed goes through when sent again.
    QCOMPARE(answer(wire, endpoint, request), done);
    QVERIFY2(db.value(probe) != before, db.value(probe).constData());

    // Every waiting message has its body, and no upload is left over.
    QCOMPARE(filecount(server, QStringLiteral("messages")), db.value(messagecount).toInt());
    QCOMPARE(filecount(server, QStringLiteral("incoming")), 0);
}

// Clients that leave more lines than the log takes in a minute do not keep a
// database failure out of it, and every failed request is in it by the stop:
// written, or counted among those held back.
void TestStoreFaults::failureOutlivesCrowd()
{
    // One connection at a time: each newcomer closes the one before, and the
    // line saying so is written before that one is closed.
    ChatServerFixture server({QStringLiteral("--max-connections"), QStringLiteral("1")},
                             ChatServerFixture::Log::kept);
    QVERIFY(server.isrunning());
    ChatWire wire(server);
    for (const Account &a : {alice, bob})
        QCOMPARE(answer(wire, "new.php", a.create(false)), QByteArray("0"));
    // Until the log leaves a line out, from as many addresses as that takes.
    std::unique_ptr<QTcpSocket> previous;
    QByteArray previousfrom;
    int host = 1;
    for (;; ++host) {
        QVERIFY(host < 65536);
        const QHostAddress from(quint32(0x7f030000 + host)); // 127.3.x.y
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(from, 0));
        socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(socket->waitForConnected(60000));
        if (previous) {
            QVERIFY(previous->state() == QAbstractSocket::UnconnectedState ||
                    previous->waitForDisconnected(60000));
            if (!server.log().contains("from " + previousfrom + " ("))
                break;
        }
        previous = std::move(socket);
        previousfrom = from.toString().toLatin1();
    }
    QVERIFY2(host > 100, QByteArray::number(host).constData());

    Database db(server.datadir());
    QVERIFY(db.ok());
    QVERIFY(db.lock());
    constexpr int failed = 3;
    for (int i = 0; i < failed; ++i)
        QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, "under the lock")), QByteArray("HTTP 500"));
    QVERIFY(db.release());
    QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, "after the lock")), QByteArray("0"));
    QVERIFY2(server.log().contains("POST /chat/msgsend.php -> 500 Database error"),
             server.log().right(2000).constData());

    QCOMPARE(server.stop(), QString());
    const QByteArray log = server.log();
    int logged = 0;
    const QRegularExpression held(QStringLiteral(": (\\d+) more in the \\d+ s since the last such line$"));
    for (const QByteArray &line : log.split('\n')) {
        if (!line.contains("POST /chat/msgsend.php -> 500 Database error"))
            continue;
        const QRegularExpressionMatch count = held.match(QString::fromLatin1(line));
        logged += count.hasMatch() ? count.captured(1).toInt() : 1;
    }
    QVERIFY2(logged == failed, log.right(2000).constData());
}

// While another program holds the write lock and a writer waits for it, reads
// and checkversion.php are answered at once rather than after the writer gave
// up; the writer then goes on, and what it confirmed is stored.
void TestStoreFaults::readsGoOnUnderHeldLock()
{
    ChatServerFixture server({QStringLiteral("--version"), QStringLiteral("1.2.3.4")});
    QVERIFY(server.isrunning());
    ChatWire wire(server);
    for (const Account &a : {alice, bob})
        QCOMPARE(answer(wire, "new.php", a.create(false)), QByteArray("0"));
    QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, "before the lock")), QByteArray("0"));
    const QList<QByteArrayList> before = listentries(answer(wire, "getmsgcount.php", bob.count()));
    QCOMPARE(before.size(), 1);

    Database db(server.datadir());
    QVERIFY(db.ok());
    QVERIFY(db.lock());
    // The writer's whole request is on its way before the reads start.
    QSslSocket writer;
    QVERIFY(wire.connectencrypted(writer));
    const QByteArray sendbody = formbody(alice.send(bob, "under the lock"));
    writer.write(wire.posthead("msgsend.php", sendbody.size()) + sendbody);
    while (writer.bytesToWrite() > 0)
        QVERIFY(writer.waitForBytesWritten(60000));

    QCOMPARE(listentries(answer(wire, "getmsgcount.php", bob.count())), before);
    QCOMPARE(answer(wire, "checkversion.php", {{"sign", defaulttoken, {}}}), QByteArray("1.2.3.4"));
    const Reply body = wire.get(bob.getquery(before[0][0]));
    QCOMPARE(body.status, 200);
    QCOMPARE(body.body, QByteArray("before the lock"));
    // All of that while the writer still waits.
    QVERIFY(!writer.waitForReadyRead(0));
    QCOMPARE(writer.state(), QAbstractSocket::ConnectedState);

    QVERIFY(db.release());
    QByteArray reply;
    while (writer.state() == QAbstractSocket::ConnectedState && writer.waitForReadyRead(60000))
        reply += writer.readAll();
    reply += writer.readAll();
    const QList<QByteArrayList> after = listentries(answer(wire, "getmsgcount.php", bob.count()));
    // It gets its turn once the lock is free, unless its busy timeout ran out first.
    if (reply.endsWith("\r\n\r\n0")) {
        QCOMPARE(after.size(), 2);
    } else {
        QVERIFY2(reply.startsWith("HTTP/1.1 500"), reply.constData());
        QCOMPARE(after, before);
    }
}

// Another program's long read transaction keeps the write-ahead journal from
// being reused, so writes make it grow; the server's writes are answered
// meanwhile, and its first write once that reader is gone brings the journal
// back to its usual few MB.
void TestStoreFaults::journalShrinksAfterLongRead()
{
    ChatServerFixture server;
    QVERIFY(server.isrunning());
    ChatWire wire(server);
    for (const Account &a : {alice, bob})
        QCOMPARE(answer(wire, "new.php", a.create(false)), QByteArray("0"));
    const QString journal = server.datadir() + QStringLiteral("/chatserver.db-wal");
    const auto journalsize = [&] { return QFileInfo(journal).size(); };
    const qint64 usual = 4 << 20; // automatic checkpoints every 1000 pages

    Database reader(server.datadir()), writer(server.datadir());
    QVERIFY(reader.ok() && writer.ok());
    QVERIFY(reader.read());
    QVERIFY(writer.fill(24));
    QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, "during the read")), QByteArray("0"));
    QVERIFY2(journalsize() > 4 * usual, QByteArray::number(journalsize()).constData());

    QVERIFY(reader.release());
    QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, "after the read")), QByteArray("0"));
    QVERIFY2(journalsize() < usual, QByteArray::number(journalsize()).constData());
    QCOMPARE(listentries(answer(wire, "getmsgcount.php", bob.count())).size(), 2);
}

// A password change answered "0" after a failed request is on disk: the old
// password is refused and the new one works after kill -9 and a restart.
void TestStoreFaults::confirmedPasswordSurvivesCrash()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("data"));
    const Account renewed{alice.id, "newalicepassword", alice.email};
    {
        ChatServerFixture server({QStringLiteral("--data"), folder});
        QVERIFY(server.isrunning());
        ChatWire wire(server);
        QCOMPARE(answer(wire, "new.php", alice.create(false)), QByteArray("0"));
        Database db(folder);
        QVERIFY(db.ok());
        QVERIFY(db.lock());
        QCOMPARE(answer(wire, "new.php", bob.create(false)), QByteArray("3"));
        QVERIFY(db.release());
        QCOMPARE(answer(wire, "chpwd.php", newpassword(alice, renewed.password)), QByteArray("0"));
        server.kill();
        QVERIFY(!server.isrunning());
    }
    ChatServerFixture server({QStringLiteral("--data"), folder});
    QVERIFY(server.isrunning());
    ChatWire wire(server);
    QCOMPARE(answer(wire, "usercheck.php", renewed.creds() + FormParts{{"lang", "en", {}}}),
             renewed.key() + "|");
    QCOMPARE(answer(wire, "usercheck.php", alice.creds() + FormParts{{"lang", "en", {}}}),
             QByteArray("Not authorised"));
}

QTEST_GUILESS_MAIN(TestStoreFaults)
#include "tst_storefaults.moc"
