#include "lowdelay.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A listening socket on 127.0.0.1 and one connection to it: the client end,
// the accepted end and the port.
struct Connection {
    int listener = -1, client = -1, server = -1;
    quint16 port = 0;

    Connection()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr *>(&a), len) != 0)
            return;
        server = ::accept(listener, nullptr, nullptr);
    }
    ~Connection()
    {
        for (int fd : {listener, client, server})
            if (fd >= 0)
                ::close(fd);
    }
};

bool nodelay(int fd)
{
    int value = 0;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len) == 0 && value != 0;
}
} // namespace

class TestLowDelay : public QObject {
    Q_OBJECT

private slots:
    // Only the connections to the given port change; other connections, the
    // listening and accepted sockets, pipes and local sockets are left alone.
    void onlyconnectionstothepeer()
    {
        Connection service, other;
        QVERIFY(service.server >= 0 && other.server >= 0);
        int pipefds[2];
        QCOMPARE(::pipe(pipefds), 0);
        int local[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, local), 0);

        setlowdelay(service.port);

        QVERIFY(nodelay(service.client));
        QVERIFY(!nodelay(service.server));
        QVERIFY(!nodelay(other.client));
        QVERIFY(!nodelay(other.server));
        for (int fd : {pipefds[0], pipefds[1], local[0], local[1]})
            ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestLowDelay)
#include "tst_lowdelay.moc"
