// What the chat server writes to its log about requests it refuses: which
// request and why in its own words, never a byte the client chose (part
// names, paths, methods, queries), and at most a line of each kind per client
// address and minute however many bad requests arrive.

#include "chatserverfixture.h"
#include "chatwire.h"

#include <QtTest>

namespace {

// What a hostile client might choose: long, with terminal escape sequences
// (a window title, a screen clear, colours).
const QByteArray escapes = "\x1b]0;owned\x07\x1b[2J\x1b[31m";
const QByteArray filler(3000, 'Z');

QByteArray hostile(const QByteArray &tag)
{
    return escapes + tag + filler + "\x1b[0m";
}

QByteArray request(const QByteArray &line, const QByteArray &body = {}, const QByteArray &fields = {})
{
    QByteArray head = line + "\r\nHost: 127.0.0.1\r\n" + fields;
    if (!body.isEmpty())
        head +=
            "Content-Type: " + formtype() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

QByteArray sendform(const QByteArray &parts)
{
    return request("POST /chat/msgsend.php HTTP/1.1",
                   textpart("sign", defaulttoken) + parts + "--" + boundary + "--\r\n");
}

// The log's start as a failure message, with what a terminal acts on escaped.
QByteArray shown(const QByteArray &log)
{
    return log.left(2000).toPercentEncoding(" :/>-?;,()\n");
}

struct BadRequest {
    const char *kind;
    QByteArray bytes;
    int status;
    QByteArray logged; // what the log says of it
};

// Bad requests of each kind; `tag` varies what the client chose.
QList<BadRequest> badrequests(const QByteArray &tag)
{
    const QByteArray name = hostile(tag);
    const QByteArray sent = "POST /chat/msgsend.php -> 400";
    const QByteArray path = QByteArray("/chat/") + name.toPercentEncoding();
    return {
        {"part named twice", sendform(textpart(name, "a") + textpart(name, "b")), 400, sent},
        {"unexpected file part", sendform(filepart(name, name, "x")), 400, sent},
        {"field too long", sendform(textpart(name, QByteArray(9000, 'v'))), 400, sent},
        {"malformed quoted-printable", sendform(textpart(name, "=ZZ")), 400, sent},
        {"unknown path", request("GET " + path + " HTTP/1.1"), 404, "unknown path -> 404"},
        {"unknown method", request(tag + filler + " /chat/checkversion.php HTTP/1.1"), 404,
         "unknown path -> 404"},
        {"declared body above the limit at an unknown path",
         request("POST " + path + " HTTP/1.1", {}, "Content-Length: 99999999999\r\n"), 413,
         "unknown path -> 413"},
        {"head beyond the limit", request("GET " + path.repeated(6) + " HTTP/1.1"), 400,
         "request head, chunk line or trailer beyond"},
        {"escapes in the request line", request("GET /" + name + " HTTP/1.1"), 400,
         "malformed request head -> 400"},
        {"query of the download",
         request("GET /chat/getmsg.php?sign=" + defaulttoken + "&key=" + name.toPercentEncoding() +
                 "&pwd=x&msg=y HTTP/1.1"),
         400, "GET /chat/getmsg.php -> 400 Malformed field key"},
    };
}

} // namespace

class TestServerLog : public QObject {
    Q_OBJECT

private slots:
    void hostileRequestLeavesNoTrace_data();
    void hostileRequestLeavesNoTrace();
    void floodOfBadRequests();
    void closedForTime_data();
    void closedForTime();
};

void TestServerLog::hostileRequestLeavesNoTrace_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("logged");
    for (const BadRequest &r : badrequests("tag1"))
        QTest::newRow(r.kind) << r.bytes << r.status << r.logged;
}

void TestServerLog::hostileRequestLeavesNoTrace()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QByteArray, logged);

    ChatServerFixture server({}, ChatServerFixture::Log::kept);
    QVERIFY(server.isrunning());
    QCOMPARE(ChatWire(server).raw(bytes).status, status);

    // The line is written before the reply goes out.
    const QByteArray log = server.log();
    QVERIFY2(log.contains(logged), shown(log).constData());
    for (const char c : log)
        QVERIFY2(c == '\n' || (c >= 0x20 && c < 0x7f), shown(log).constData());
    QVERIFY2(!log.contains("tag1") && !log.contains(filler.left(16)), shown(log).constData());
}

void TestServerLog::floodOfBadRequests()
{
    ChatServerFixture server({}, ChatServerFixture::Log::kept);
    QVERIFY(server.isrunning());
    ChatWire wire(server);
    const QList<BadRequest> kinds = badrequests({});
    QElapsedTimer flood;
    flood.start();
    for (int round = 0; round < 20; ++round)
        for (const BadRequest &r : badrequests(QByteArray::number(round)))
            QCOMPARE(wire.raw(r.bytes).status, r.status);
    // However long the flood took, a kind's lines are a minute apart: one in
    // each minute it spans, beside room for the server's start-up lines.
    const qint64 minutes = flood.elapsed() / 60000 + 1;

    const QByteArray log = server.log();
    const QByteArrayList lines = log.trimmed().split('\n');
    QVERIFY2(lines.size() <= kinds.size() * (minutes + 1), shown(log).constData());
    for (const BadRequest &r : kinds)
        QVERIFY2(log.contains(r.logged), r.kind);
}

void TestServerLog::closedForTime_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("head"); // sends a request head with a body to come
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("head unfinished at its deadline")
        << QStringList{QStringLiteral("--head-deadline"), QStringLiteral("10")} << false
        << QByteArray("TLS handshake and request head took too long, from 127.0.0.1");
    QTest::newRow("body below the minimum rate")
        << QStringList{QStringLiteral("--min-rate"), QStringLiteral("1000"), QStringLiteral("--rate-grace"),
                       QStringLiteral("1")}
        << true << QByteArray("transfer paused too long or fell below the minimum rate, from 127.0.0.1");
}

// A connection the server closes because its time ran out leaves a line, so
// that a client cut off can be told from one that gave up.
void TestServerLog::closedForTime()
{
    QFETCH(QStringList, args);
    QFETCH(bool, head);
    QFETCH(QByteArray, logged);

    ChatServerFixture server(args, ChatServerFixture::Log::kept);
    QVERIFY(server.isrunning());
    const ChatWire wire(server);
    QSslSocket socket;
    QVERIFY(wire.connectencrypted(socket));
    if (head)
        socket.write(wire.posthead("msgsend.php", 100000));
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 60000);
    const QByteArray log = server.log();
    QVERIFY2(log.contains(logged), shown(log).constData());
}

QTEST_GUILESS_MAIN(TestServerLog)
#include "tst_serverlog.moc"
