// Clients that hold connections without finishing a request: the chat server
// keeps answering honest clients beside them, closes them once their time for
// the handshake and the request head is up or their body creeps below the
// minimum rate, refuses connections beyond a bound per address when one is
// set, and when full makes room for a newcomer by closing the connection that
// has done least lately.

#include "chatserverfixture.h"
#include "chatwire.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Bounds the tests set: open connections per client address and overall.
constexpr int peraddress = 16;
constexpr int overall = 24;

enum class Kind {
    idletcp,   // connects and never starts TLS
    halfhello, // sends half a ClientHello and stops
    trickle,   // completes TLS, then sends one byte of a request head per second
    refused,   // completes TLS, declares a body beyond the upload limit, takes the 413 and stays
};

// The first bytes of a ClientHello whose record says 512 bytes follow.
QByteArray halfclienthello()
{
    QByteArray hello = QByteArray::fromHex("160301020001000"
                                           "1fc0303");
    hello += QByteArray(32, '\x5a'); // client random
    return hello;
}

// Writes `bytes` piece by piece, each once the one before has left: a single
// write is encrypted whole before its first byte leaves, which under load can
// take longer than the server allows for the head or for a pause.
bool sendpieces(QSslSocket &socket, const QByteArray &bytes)
{
    constexpr qsizetype piece = 256 << 10;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        socket.write(bytes.mid(at, piece));
        while (socket.bytesToWrite() > 0 || socket.encryptedBytesToWrite() > 0)
            if (!socket.waitForBytesWritten(60000))
                return false;
    }
    return true;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestSlowClients : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void slowclients_data();
    void slowclients();
    void fullservermakesroom_data();
    void fullservermakesroom();
    void movinguploadsurvives();
    void creepingbody();

private:
    void start(const QStringList &args);
    // Opens a connection of that kind from 127.0.0.<host>; connected (and
    // through TLS for a trickle) when it returns true.
    bool open(Kind kind, int host, std::vector<std::unique_ptr<QSslSocket>> &into);
    Reply honest() const { return wire_->post("checkversion.php", {{"sign", defaulttoken, {}}}); }

    std::unique_ptr<ChatServerFixture> server_;
    std::unique_ptr<ChatWire> wire_;
};

void TestSlowClients::start(const QStringList &args)
{
    server_ = std::make_unique<ChatServerFixture>(
        QStringList{QStringLiteral("--version"), QStringLiteral("1.2.3.4")} + args);
    QVERIFY(server_->isrunning());
    wire_ = std::make_unique<ChatWire>(*server_);
}

void TestSlowClients::cleanup()
{
    wire_.reset();
    server_.reset();
}

bool TestSlowClients::open(Kind kind, int host, std::vector<std::unique_ptr<QSslSocket>> &into)
{
    auto socket = std::make_unique<QSslSocket>();
    if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(host)), 0))
        return false;
    if (kind == Kind::trickle || kind == Kind::refused) {
        if (!wire_->connectencrypted(*socket))
            return false;
        if (kind == Kind::refused) {
            socket->write(wire_->posthead("msgsend.php", qint64(1) << 40));
            if (!socket->waitForReadyRead(30000) || !socket->readAll().startsWith("HTTP/1.1 413"))
                return false;
        }
    } else {
        socket->connectToHost(QStringLiteral("127.0.0.1"), server_->port());
        if (!socket->waitForConnected(30000))
            return false;
        if (kind == Kind::halfhello) {
            socket->write(halfclienthello());
            if (!socket->waitForBytesWritten(30000))
                return false;
        }
    }
    into.push_back(std::move(socket));
    return true;
}

void TestSlowClients::slowclients_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("addresses"); // 127.0.0.2 onwards
    QTest::addColumn<int>("each");      // connections from each address
    QTest::addColumn<int>("excess");    // more from the last address
    QTest::addColumn<bool>("waitclose");

    const QStringList deadline{QStringLiteral("--head-deadline"), QStringLiteral("10")};
    QTest::newRow("idle TCP, never TLS") << Kind::idletcp << deadline << 4 << 16 << 0 << true;
    QTest::newRow("half a ClientHello") << Kind::halfhello << deadline << 4 << 16 << 0 << true;
    QTest::newRow("TLS done, a head byte per second") << Kind::trickle << deadline << 2 << 16 << 0 << true;
    // No bound per address unless one is asked for: many clients share one.
    QTest::newRow("many from one address") << Kind::idletcp << QStringList() << 1 << 100 << 0 << false;
    QTest::newRow("beyond the bound of one address")
        << Kind::idletcp << QStringList{QStringLiteral("--max-per-address"), QString::number(peraddress)} << 1
        << peraddress << 4 << false;
}

void TestSlowClients::slowclients()
{
    QFETCH(Kind, kind);
    QFETCH(QStringList, args);
    QFETCH(int, addresses);
    QFETCH(int, each);
    QFETCH(int, excess);
    QFETCH(bool, waitclose);

    start(args);
    std::vector<std::unique_ptr<QSslSocket>> held, refused;
    for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < each; ++i)
            QVERIFY(open(kind, 2 + a, held));
    for (int i = 0; i < excess; ++i)
        QVERIFY(open(kind, 1 + addresses, refused));

    // The excess is closed as soon as it is accepted, while every connection
    // within the bounds is still held open.
    for (const auto &s : refused)
        QTRY_VERIFY_WITH_TIMEOUT(s->state() == QAbstractSocket::UnconnectedState, 60000);
    if (!waitclose) {
        QCoreApplication::processEvents();
        for (const auto &s : held)
            QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
    }

    const Reply r = honest();
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("1.2.3.4"));
    if (!waitclose)
        return;

    // A trickle keeps sending, a byte a second, a head that never ends: only a
    // deadline for the whole head, not a pause between bytes, ends it.
    const QByteArray head = "POST /chat/checkversion.php HTTP/1.0\r\nX-Pad: ";
    qsizetype sent = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, [&] {
        for (const auto &s : held)
            if (s->state() == QAbstractSocket::ConnectedState)
                s->write(sent < head.size() ? head.mid(sent, 1) : QByteArray("a"));
        ++sent;
    });
    if (kind == Kind::trickle)
        trickle.start(1000);
    for (const auto &s : held)
        QTRY_VERIFY_WITH_TIMEOUT(s->state() == QAbstractSocket::UnconnectedState, 60000);
    QVERIFY(server_->isrunning());
}

void TestSlowClients::fullservermakesroom_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("idle TCP, never TLS") << Kind::idletcp;
    QTest::newRow("TLS done, head unfinished") << Kind::trickle;
    // A refused request is read away after its reply; that must not hold the slot.
    QTest::newRow("answered 413, still open") << Kind::refused;
}

// A full server lets a newcomer in: the connection that has done least lately
// goes (here the first opened), the others stay whatever address holds them.
void TestSlowClients::fullservermakesroom()
{
    QFETCH(Kind, kind);
    start({QStringLiteral("--max-connections"), QString::number(overall)});
    std::vector<std::unique_ptr<QSslSocket>> crowded, other;
    for (int i = 0; i < overall * 2 / 3; ++i)
        QVERIFY(open(kind, 2, crowded));
    while (crowded.size() + other.size() < size_t(overall))
        QVERIFY(open(kind, 3, other));

    const Reply r = honest();
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("1.2.3.4"));
    // The refused ones have been sent close_notify: their state here tells
    // nothing of who was closed to make room.
    if (kind == Kind::refused)
        return;
    QTRY_VERIFY_WITH_TIMEOUT(crowded.front()->state() == QAbstractSocket::UnconnectedState, 60000);
    QCOMPARE(crowded.back()->state(), QAbstractSocket::ConnectedState);
    for (const auto &s : other)
        QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
}

// An upload that moves well is never closed to make room, though it is the
// connection that has done least lately: every other one of the address that
// holds them all took its last step after the upload's last byte was read. The
// newcomer's room is made by one that never began its handshake, and the upload
// is stored.
void TestSlowClients::movinguploadsurvives()
{
    constexpr int room = 8;
    // One network thread: the upload's last step is taken before any later
    // connection's first.
    start({QStringLiteral("--max-connections"), QString::number(room), QStringLiteral("--threads"),
           QStringLiteral("1")});
    QCOMPARE(answer(*wire_, "new.php", alice.create(false)), QByteArray("0"));
    QCOMPARE(answer(*wire_, "new.php", bob.create(false)), QByteArray("0"));
    const QByteArray body = formbody(alice.send(bob, QByteArray(24 << 20, 'u')));
    const qsizetype first = body.size() * 3 / 4;
    // All of it has been read once the stored file holds all the file's bytes
    // sent but those that may begin the delimiter, one byte short of it.
    const QByteArray filestart = "binary\r\n\r\n";
    const qint64 stored =
        first - (body.indexOf(filestart) + filestart.size()) - (QByteArray("\r\n--" + boundary).size() - 1);
    const auto storedsize = [&] {
        const QFileInfoList files =
            QDir(server_->datadir() + QStringLiteral("/incoming")).entryInfoList(QDir::Files);
        return files.size() == 1 ? files.front().size() : qint64(-1);
    };
    std::vector<std::unique_ptr<QSslSocket>> upload, crowded;
    QVERIFY(open(Kind::trickle, 2, upload));
    QSslSocket &up = *upload.front();
    QByteArray reply;
    connect(&up, &QSslSocket::readyRead, [&] { reply += up.readAll(); });
    QVERIFY(sendpieces(up, wire_->posthead("msgsend.php", body.size()) + body.left(first)));
    QTRY_COMPARE_WITH_TIMEOUT(storedsize(), stored, 120000);
    while (crowded.size() < size_t(room - 1))
        QVERIFY(open(Kind::idletcp, 2, crowded));
    const Reply r = honest();
    QCOMPARE(r.status, 200);
    // Room was made by closing one: the first of the crowd, never the upload.
    QTRY_VERIFY_WITH_TIMEOUT(crowded.front()->state() == QAbstractSocket::UnconnectedState ||
                                 up.state() == QAbstractSocket::UnconnectedState,
                             60000);
    QCOMPARE(up.state(), QAbstractSocket::ConnectedState);

    QVERIFY(sendpieces(up, body.mid(first)));
    QTRY_VERIFY_WITH_TIMEOUT(reply.endsWith("\r\n\r\n0") || up.state() == QAbstractSocket::UnconnectedState,
                             120000);
    QVERIFY(reply.startsWith("HTTP/1.1 200"));
    QVERIFY(reply.endsWith("\r\n\r\n0"));
    QCOMPARE(listentries(answer(*wire_, "getmsgcount.php", bob.count())).size(), 1);
}

// A body that keeps coming, but slower than the minimum rate, is closed once
// the grace time is past, long before any pause limit would end it; an honest
// request beside it is answered.
void TestSlowClients::creepingbody()
{
    start({QStringLiteral("--min-rate"), QStringLiteral("1000"), QStringLiteral("--rate-grace"),
           QStringLiteral("1")});
    std::vector<std::unique_ptr<QSslSocket>> held;
    QVERIFY(open(Kind::trickle, 2, held));
    QSslSocket &creeper = *held.front();
    creeper.write(wire_->posthead("checkversion.php", 100000));
    QTimer creep;
    connect(&creep, &QTimer::timeout, [&] { creeper.write("a"); });
    creep.start(50);

    const Reply r = honest();
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("1.2.3.4"));
    QTRY_VERIFY_WITH_TIMEOUT(creeper.state() == QAbstractSocket::UnconnectedState, 60000);
    QVERIFY(server_->isrunning());
}

QTEST_GUILESS_MAIN(TestSlowClients)
#include "tst_slowclients.moc"
