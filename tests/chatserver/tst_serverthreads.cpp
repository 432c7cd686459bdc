// The chat server's network threads: how it stops whatever they hold, and how
// many the process's descriptor limit lets it start.

#include "chatserverfixture.h"
#include "chatwire.h"

#include <QtTest>

#include <sys/resource.h>

#include <memory>
#include <thread>
#include <vector>

// What the connections hold when the server is stopped.
enum class Underway { nothing, idletcp, upload, download };
Q_DECLARE_METATYPE(Underway)

class TestServerThreads : public QObject {
    Q_OBJECT

private slots:
    void stop_data();
    void stop();
    void descriptorlimit_data();
    void descriptorlimit();
};

namespace {

std::unique_ptr<QSslSocket> tlsconnection(const ChatServerFixture &server)
{
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(server.cafile()));
    socket->setSslConfiguration(config);
    // A small receive buffer, so that a download cannot fit in the buffers on the way.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 65536);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
    if (!socket->waitForEncrypted(60000))
        return nullptr;
    return socket;
}

} // namespace

void TestServerThreads::stop_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<Underway>("underway");

    for (const int threads : {1, 2, 4}) {
        const QByteArray n = QByteArray::number(threads);
        QTest::newRow(n + " threads, idle") << threads << Underway::nothing;
        QTest::newRow(n + " threads, connections open") << threads << Underway::idletcp;
        QTest::newRow(n + " threads, uploads under way") << threads << Underway::upload;
        QTest::newRow(n + " threads, downloads under way") << threads << Underway::download;
    }
}

// SIGTERM ends the server with status 0 and nothing run on a loop that is
// gone, whatever its connections are doing on each of its threads.
void TestServerThreads::stop()
{
    QFETCH(int, threads);
    QFETCH(Underway, underway);

    ChatServerFixture server({QStringLiteral("--threads"), QString::number(threads)});
    QVERIFY(server.isrunning());
    ChatWire wire(server);
    QByteArray message;
    QByteArray name;
    if (underway != Underway::nothing && underway != Underway::idletcp) {
        QCOMPARE(answer(wire, "new.php", alice.create(false)), QByteArray("0"));
        QCOMPARE(answer(wire, "new.php", bob.create(false)), QByteArray("0"));
    }
    if (underway == Underway::download) {
        message = QByteArray(8 << 20, 'm');
        QCOMPARE(answer(wire, "msgsend.php", alice.send(bob, message)), QByteArray("0"));
        const QList<QByteArrayList> entries = listentries(answer(wire, "getmsgcount.php", bob.count()));
        QCOMPARE(entries.size(), 1);
        name = entries.front().front();
    }

    // Connections are dealt to the loops in turn: one more than there are
    // loops puts one on each.
    std::vector<std::unique_ptr<QAbstractSocket>> held;
    for (int i = 0; i <= threads; ++i) {
        if (underway == Underway::nothing)
            break;
        if (underway == Underway::idletcp) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
            QVERIFY(socket->waitForConnected(60000));
            held.push_back(std::move(socket));
            continue;
        }
        std::unique_ptr<QSslSocket> socket = tlsconnection(server);
        QVERIFY(socket);
        if (underway == Underway::upload) {
            // The file part has begun and its bytes are being stored.
            const QByteArray form = formbody(alice.send(bob, QByteArray(1 << 20, 'u')));
            socket->write(wire.posthead("msgsend.php", form.size()) + form.left(form.size() / 2));
            while (socket->bytesToWrite() > 0)
                QVERIFY(socket->waitForBytesWritten(60000));
        } else {
            // The reply has begun and waits for the reader.
            socket->write("GET /chat/" + bob.getquery(name) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            QVERIFY(socket->waitForReadyRead(60000));
        }
        held.push_back(std::move(socket));
    }
    if (underway == Underway::upload)
        QVERIFY2(QTest::qWaitFor([&] { return filecount(server, QStringLiteral("incoming")) == threads + 1; },
                                 60000),
                 "the uploads have not begun to be stored");

    QCOMPARE(server.stop(), QString());
}

void TestServerThreads::descriptorlimit_data()
{
    QTest::addColumn<int>("limit");   // the process's descriptor limit, soft and hard
    QTest::addColumn<int>("threads"); // --threads
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QByteArrayList>("logged");

    QTest::newRow("more threads than the limit carries")
        << 1024 << 400 << false << QByteArrayList{"--threads 400 needs", "at most 179 threads"};
    // Beside its loops, the server keeps room for as many connections as it has threads.
    QTest::newRow("the most threads the limit carries") << 1024 << 179 << true << QByteArrayList();
    // 128 kept, 3 for the loop and 2 for one connection.
    if (std::thread::hardware_concurrency() > 1)
        QTest::newRow("one per core, cut to one")
            << 133 << 0 << true
            << QByteArrayList{"chatserver: 1 network thread instead of one per core",
                              "chatserver: at most 1 connection: the descriptor limit is 133, with 1 network "
                              "thread\n"};
}

// A thread count the descriptor limit cannot carry is refused at start; a
// count it carries serves connections on every loop and stops cleanly.
void TestServerThreads::descriptorlimit()
{
    QFETCH(int, limit);
    QFETCH(int, threads);
    QFETCH(bool, starts);
    QFETCH(QByteArrayList, logged);

    ChatServerFixture server({QStringLiteral("--threads"), QString::number(threads)},
                             ChatServerFixture::Log::kept, [limit] {
                                 const rlimit lim{rlim_t(limit), rlim_t(limit)};
                                 ::setrlimit(RLIMIT_NOFILE, &lim);
                             });
    if (!starts) {
        QVERIFY(!server.isrunning());
        QCOMPARE(server.stop(), QStringLiteral("it exited with status 1"));
    }
    for (const QByteArray &line : logged)
        QVERIFY2(server.log().contains(line), server.log().constData());
    if (!starts)
        return;
    QVERIFY(server.isrunning());
    // Two plain connections on each loop, then a request that is answered.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 2 * threads; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(socket->waitForConnected(60000));
        held.push_back(std::move(socket));
    }
    ChatWire wire(server);
    QCOMPARE(answer(wire, "checkversion.php", {{"sign", defaulttoken, {}}}), QByteArray("0.0.0.0"));
    QCOMPARE(server.stop(), QString());
}

QTEST_GUILESS_MAIN(TestServerThreads)
#include "tst_serverthreads.moc"
