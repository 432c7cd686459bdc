// Clients that hold connections without finishing a request: the chat server
// keeps answering honest clients beside them, closes them once their time for
// the handshake and the request head is up, and refuses connections beyond
// its bounds per address and overall at once.

#include "chatserverfixture.h"
#include "chatwire.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The server's bounds: open connections per client address and overall.
constexpr int peraddress = 64;
constexpr int overall = 512;

enum class Kind {
    idletcp,   // connects and never starts TLS
    halfhello, // sends half a ClientHello and stops
    trickle,   // completes TLS, then sends one byte of a request head per second
};

// The first bytes of a ClientHello whose record says 512 bytes follow.
QByteArray halfclienthello()
{
    QByteArray hello = QByteArray::fromHex("160301020001000"
                                           "1fc0303");
    hello += QByteArray(32, '\x5a'); // client random
    return hello;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestSlowClients : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void slowclients_data();
    void slowclients();

private:
    // Opens a connection of that kind from 127.0.0.<host>; connected (and
    // through TLS for a trickle) when it returns true.
    bool open(Kind kind, int host, std::vector<std::unique_ptr<QSslSocket>> &into);
    Reply honest() const { return wire_->post("checkversion.php", {{"sign", defaulttoken, {}}}); }

    std::unique_ptr<ChatServerFixture> server_;
    std::unique_ptr<ChatWire> wire_;
};

void TestSlowClients::init()
{
    server_ = std::make_unique<ChatServerFixture>(
        QStringList{QStringLiteral("--version"), QStringLiteral("1.2.3.4")});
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
    if (kind == Kind::trickle) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(server_->cafile()));
        socket->setSslConfiguration(config);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server_->port());
        if (!socket->waitForEncrypted(30000))
            return false;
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
    QTest::addColumn<int>("addresses"); // 127.0.0.2 onwards
    QTest::addColumn<int>("each");      // connections from each address
    QTest::addColumn<int>("excess");    // more from the last address, or from a fresh one when the
                                        // overall bound is full
    QTest::addColumn<bool>("waitclose");

    QTest::newRow("idle TCP, never TLS") << Kind::idletcp << 4 << 16 << 0 << true;
    QTest::newRow("half a ClientHello") << Kind::halfhello << 4 << 16 << 0 << true;
    QTest::newRow("TLS done, a head byte per second") << Kind::trickle << 2 << 16 << 0 << true;
    QTest::newRow("beyond the bound of one address") << Kind::idletcp << 1 << peraddress << 4 << false;
    QTest::newRow("beyond the overall bound")
        << Kind::idletcp << overall / peraddress << peraddress << 4 << false;
}

void TestSlowClients::slowclients()
{
    QFETCH(Kind, kind);
    QFETCH(int, addresses);
    QFETCH(int, each);
    QFETCH(int, excess);
    QFETCH(bool, waitclose);

    std::vector<std::unique_ptr<QSslSocket>> held, refused;
    for (int a = 0; a < addresses; ++a)
        for (int i = 0; i < each; ++i)
            QVERIFY(open(kind, 2 + a, held));
    const bool full = addresses * each >= overall;
    for (int i = 0; i < excess; ++i)
        QVERIFY(open(kind, full ? 2 + addresses : 1 + addresses, refused));

    // The excess is closed as soon as it is accepted, while every connection
    // within the bounds is still held open.
    for (const auto &s : refused)
        QTRY_VERIFY_WITH_TIMEOUT(s->state() == QAbstractSocket::UnconnectedState, 60000);
    if (excess > 0) {
        QCoreApplication::processEvents();
        for (const auto &s : held)
            QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
    }

    if (full) {
        // Nothing more gets in until connections go; then the next one does.
        held.clear();
        Reply r;
        QTRY_VERIFY_WITH_TIMEOUT((r = honest()).status == 200, 60000);
        QCOMPARE(r.body, QByteArray("1.2.3.4"));
        return;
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

QTEST_GUILESS_MAIN(TestSlowClients)
#include "tst_slowclients.moc"
