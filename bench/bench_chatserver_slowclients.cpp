// Answer time of an honest request (checkversion.php on a fresh verified TLS
// connection) while 256 slow clients hold connections to the chat server,
// beside its answer time on the idle server, in one run. The slow clients are
// of three kinds: idle TCP that never starts TLS, half a ClientHello, and TLS
// done then one byte of a request head per round. They come from 127.0.0.2-9,
// 32 from each, within the server's bound per address. All of it happens
// inside the 10 s the server gives a connection for its head.
//
// usage: bench_chatserver_slowclients [rounds, default 5]

#include "benchutil.h"
#include "chatserverfixture.h"

#include "../tests/chatserver/chatwire.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int slowclients = 256;
constexpr int addresses = 8;

enum class Kind { idletcp, halfhello, trickle };

// Median answer time in seconds of `rounds` honest requests; between rounds
// `between` runs. Answers -1 when one was not answered.
double answertime(const ChatWire &wire, int rounds, const std::function<void()> &between)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        between();
        QElapsedTimer clock;
        clock.start();
        const Reply r = wire.post("checkversion.php", {{"sign", defaulttoken, {}}});
        if (r.status != 200)
            return -1;
        times.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::unique_ptr<QSslSocket> openslow(const ChatServerFixture &server, Kind kind, int host)
{
    auto socket = std::make_unique<QSslSocket>();
    if (!socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(host)), 0))
        return nullptr;
    if (kind == Kind::trickle) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(server.cafile()));
        socket->setSslConfiguration(config);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        return socket->waitForEncrypted(10000) ? std::move(socket) : nullptr;
    }
    socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
    if (!socket->waitForConnected(10000))
        return nullptr;
    if (kind == Kind::halfhello) {
        // A record header that announces 512 bytes, then only the start of them.
        socket->write(QByteArray::fromHex("1603010200010001fc0303") + QByteArray(32, '\x5a'));
        socket->waitForBytesWritten(10000);
    }
    return socket;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    ChatServerFixture server;
    if (!server.isrunning()) {
        std::fprintf(stderr, "cannot start the chat server (%s)\n",
                     qPrintable(ChatServerFixture::programpath()));
        return 1;
    }
    const ChatWire wire(server);
    answertime(wire, 2, [] {}); // the first handshakes warm up both sides

    const double idle = answertime(wire, rounds, [] {});

    std::vector<std::unique_ptr<QSslSocket>> slow;
    const Kind kinds[] = {Kind::idletcp, Kind::halfhello, Kind::trickle};
    for (int i = 0; i < slowclients; ++i) {
        auto s = openslow(server, kinds[i % 3], 2 + i % addresses);
        if (!s) {
            std::fprintf(stderr, "slow client %d could not connect\n", i);
            return 1;
        }
        slow.push_back(std::move(s));
    }
    const QByteArray head = "POST /chat/checkversion.php HTTP/1.0\r\nX-Pad: ";
    int sent = 0;
    const double loaded = answertime(wire, rounds, [&] {
        for (size_t i = 2; i < slow.size(); i += 3)
            slow[i]->write(sent < head.size() ? head.mid(sent, 1) : QByteArray("a"));
        ++sent;
        QCoreApplication::processEvents();
    });
    QCoreApplication::processEvents();
    const auto open = std::count_if(slow.begin(), slow.end(), [](const std::unique_ptr<QSslSocket> &s) {
        return s->state() == QAbstractSocket::ConnectedState;
    });

    std::printf("honest checkversion.php on a fresh TLS connection, median of %d\n", rounds);
    if (idle < 0 || loaded < 0) {
        std::printf("  an honest request was not answered\n");
        return 1;
    }
    report(QStringLiteral("  beside %1 slow clients (%2 still open after)").arg(slowclients).arg(open),
           loaded, QStringLiteral("idle server"), idle);
    std::printf("  target: answered within 5 s beside them: %s\n", loaded < 5.0 ? "ok" : "OVER");
    return 0;
}
