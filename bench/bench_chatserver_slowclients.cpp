// The chat server under clients that hold connections or send without end,
// each figure beside its reference or limit, in one run:
// - the answer time of an honest request (checkversion.php on a fresh verified
//   TLS connection) while 256 slow clients hold connections, beside the same on
//   the idle server. The slow clients are of three kinds: idle TCP that never
//   starts TLS, half a ClientHello, and TLS done then one byte of a request
//   head per round, from 127.0.0.2-9, 32 from each, all within the 10 s the
//   server gives a connection for its head;
// - (b) the share of honest requests answered within 5 s and the worst answer
//   time, from an address of their own, while 127.0.0.2-9 hold as many
//   connections as they can that send a head and then a body byte a second,
//   and while 127.0.0.20-29 hold as many idle TCP connections as they can,
//   reopening each as soon as it is closed; (c) the same from an attacker's
//   own address, as behind a shared router;
// - (a) the server's resident memory above idle while 100 connections each
//   send up to 1 GiB of a chunk extension or a trailer;
// - (d) refusals and errors while 1000 pollers and 20 senders share one address.
//
// usage: bench_chatserver_slowclients [rounds, default 5] [seconds per attack, default 30]
//                                     [seconds of (d), default 60]

#include "benchutil.h"
#include "chatserverfixture.h"

#include "../tests/chatserver/chatwire.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A TLS client of our own, thread-safe and bound to a chosen loopback address,
// so that many threads can play clients from many addresses at once.
class Tls {
public:
    Tls(quint16 port, const std::string &cafile) : port_(port), ctx_(SSL_CTX_new(TLS_client_method()))
    {
        SSL_CTX_load_verify_locations(ctx_, cafile.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    ~Tls() { SSL_CTX_free(ctx_); }
    Tls(const Tls &) = delete;
    Tls &operator=(const Tls &) = delete;

    // A TCP connection from 127.0.0.<host>; -1 when it could not be made.
    int connect(int host, int timeoutms = 10000) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000000u | unsigned(host));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval tv{timeoutms / 1000, (timeoutms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // TLS over a fresh connection from 127.0.0.<host>; nullptr when it failed.
    SSL *open(int host, int timeoutms = 10000) const
    {
        const int fd = connect(host, timeoutms);
        if (fd < 0)
            return nullptr;
        SSL *ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        SSL_set1_host(ssl, "127.0.0.1");
        if (SSL_connect(ssl) != 1) {
            shut(ssl);
            return nullptr;
        }
        return ssl;
    }
    static void shut(SSL *ssl)
    {
        const int fd = SSL_get_fd(ssl);
        SSL_free(ssl);
        ::close(fd);
    }
    static bool send(SSL *ssl, const std::string &bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            const int n =
                SSL_write(ssl, bytes.data() + at, int(std::min<size_t>(bytes.size() - at, 1 << 16)));
            if (n <= 0)
                return false;
            at += size_t(n);
        }
        return true;
    }

    enum class Outcome { answered, refused, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        int status = 0;
        std::string body;
        double seconds = 0;
    };
    // One request on a fresh connection from 127.0.0.<host>. Refused: the
    // connection was closed or reset before any reply.
    Result request(int host, const std::string &bytes, int timeoutms = 15000) const
    {
        Result r;
        const auto start = Clock::now();
        SSL *ssl = open(host, timeoutms);
        if (!ssl) {
            r.outcome = Outcome::refused;
            r.seconds = seconds(start);
            return r;
        }
        std::string reply;
        if (send(ssl, bytes)) {
            char buf[16384];
            for (;;) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0)
                    break;
                reply.append(buf, size_t(n));
            }
        }
        shut(ssl);
        r.seconds = seconds(start);
        const size_t headend = reply.find("\r\n\r\n");
        if (reply.empty()) {
            r.outcome = Outcome::refused;
        } else if (reply.compare(0, 7, "HTTP/1.") == 0 && headend != std::string::npos) {
            r.outcome = Outcome::answered;
            r.status = std::atoi(reply.c_str() + 9);
            r.body = reply.substr(headend + 4);
        }
        return r;
    }

private:
    static double seconds(Clock::time_point since)
    {
        return std::chrono::duration<double>(Clock::now() - since).count();
    }
    quint16 port_;
    SSL_CTX *ctx_;
};

std::string post(quint16 port, const std::string &endpoint, const FormParts &parts)
{
    const QByteArray body = formbody(parts);
    return ("POST /chat/" + endpoint + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nContent-Type: " + formtype().toStdString() +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n") +
           body.toStdString();
}

// Resident memory of a process in MB.
double residentmb(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Honest checkversion.php requests from one address, one after another
// every quarter second while `running`.
struct Probe {
    int host;
    std::vector<double> seconds; // answer times; an unanswered one counts as its whole wait
    int unanswered = 0;

    void run(const Tls &tls, const std::string &request, const std::atomic<bool> &running)
    {
        auto next = Clock::now();
        while (running) {
            const Tls::Result r = tls.request(host, request);
            seconds.push_back(r.seconds);
            if (r.outcome != Tls::Outcome::answered || r.status != 200)
                ++unanswered;
            next += std::chrono::milliseconds(250);
            std::this_thread::sleep_until(next);
        }
    }
    // Share answered within 5 s, in percent.
    double share() const
    {
        if (seconds.empty())
            return 0;
        long ok = 0;
        for (double s : seconds)
            ok += s <= 5.0 ? 1 : 0;
        return 100.0 * double(ok - unanswered) / double(seconds.size());
    }
    double worst() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
    void print(const char *title) const
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        const bool ok = share() >= 99.0 && worst() <= 5.0;
        std::printf(
            "  %-40s %6.1f %% within 5 s (limit 99 %%), worst %6.2f s (limit 5 s): %s; median %.3f s, "
            "%zu requests, %d unanswered\n",
            title, share(), worst(), ok ? "ok" : "OVER", median, seconds.size(), unanswered);
    }
};

// Whether the server has closed a connection the client keeps open. (Bytes
// to read alone do not tell: TLS sends session tickets after the handshake.)
bool ended(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Each of `hosts` holds up to `each` connections while `running`: `hold`
// opens one (-1 when it could not), `tick` runs once a second on every one
// and answers false when it was closed. Answers the most held at once.
struct Attack {
    std::vector<int> hosts;
    size_t each;
    struct Held {
        int fd = -1;
        SSL *ssl = nullptr;
    };
    std::function<Held(int host)> hold;
    std::function<bool(const Held &)> tick;
    std::atomic<size_t> open{0}, peak{0}, opened{0};

    static void drop(const Held &h)
    {
        if (h.ssl)
            Tls::shut(h.ssl);
        else
            ::close(h.fd);
    }

    void run(const std::atomic<bool> &running)
    {
        std::vector<std::thread> threads;
        for (int host : hosts)
            threads.emplace_back([this, host, &running] {
                std::vector<Held> fds;
                auto lastcheck = Clock::now(), lasttick = Clock::now();
                while (running) {
                    if (fds.size() < each) {
                        const Held fd = hold(host);
                        if (fd.fd >= 0) {
                            fds.push_back(fd);
                            ++opened;
                            const size_t now = ++open;
                            size_t p = peak;
                            while (now > p && !peak.compare_exchange_weak(p, now)) {
                            }
                        }
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    const auto now = Clock::now();
                    const bool ticking = now - lasttick >= std::chrono::seconds(1);
                    if (!ticking && now - lastcheck < std::chrono::milliseconds(10))
                        continue;
                    lastcheck = now;
                    if (ticking)
                        lasttick = now;
                    std::erase_if(fds, [&](const Held &fd) {
                        if (!ended(fd.fd) && (!ticking || tick(fd)))
                            return false;
                        drop(fd);
                        --open;
                        return true;
                    });
                }
                for (const Held &fd : fds)
                    drop(fd);
                open -= fds.size();
            });
        for (auto &t : threads)
            t.join();
    }
};

// An attack and two honest probes, one from an address of its own and one
// from an attacker's address, for `seconds`.
void underattack(const Tls &tls, const std::string &request, Attack &attack, int ownhost, int sharedhost,
                 double seconds, const char *title)
{
    std::atomic<bool> running{true};
    std::thread attacker([&] { attack.run(running); });
    // The attackers fill the server first.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    Probe own{ownhost, {}, 0}, shared{sharedhost, {}, 0};
    std::thread a([&] { own.run(tls, request, running); });
    std::thread b([&] { shared.run(tls, request, running); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const size_t openatend = attack.open;
    running = false;
    a.join();
    b.join();
    attacker.join();
    std::printf("%s: %zu connections opened, at most %zu held at once, %zu at the end\n", title,
                size_t(attack.opened), size_t(attack.peak), openatend);
    own.print("(b) honest, from an address of its own");
    shared.print("(c) honest, from an attacker's address");
    std::fflush(stdout);
}

// (a) 100 connections each sending a chunk extension or a trailer that never
// ends, up to 1 GiB each; the server's resident memory above idle, at its
// peak and with all of them still open. Stops early when the server has
// grown by `guardmb`, so that a server that keeps it all cannot exhaust the machine.
void endlessheads(const Tls &tls, quint16 port, qint64 pid)
{
    constexpr int connections = 100;
    constexpr uint64_t each = uint64_t(1) << 30;
    constexpr double limitmb = 100, guardmb = 1024;
    const double idle = residentmb(pid);
    std::atomic<bool> running{true};
    std::atomic<int> done{0};
    std::atomic<uint64_t> total{0};
    std::vector<SSL *> held(connections, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&, i] {
            SSL *ssl = tls.open(2 + i % 8);
            held[size_t(i)] = ssl;
            const std::string head =
                "POST /chat/msgsend.php HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nContent-Type: " + formtype().toStdString() + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
                (i % 2 ? "1;a=" : "1\r\nx\r\n0\r\nX-T: ");
            const std::string block(1 << 16, 'a');
            if (ssl && Tls::send(ssl, head))
                for (uint64_t sent = 0; running && sent < each && Tls::send(ssl, block); sent += block.size())
                    total += block.size();
            ++done;
        });
    double peak = 0;
    const auto start = Clock::now();
    while (done < connections && Clock::now() - start < std::chrono::minutes(5)) {
        peak = std::max(peak, residentmb(pid) - idle);
        if (peak > guardmb)
            running = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    running = false;
    for (auto &t : threads)
        t.join();
    const double after = residentmb(pid) - idle;
    peak = std::max(peak, after);
    for (SSL *ssl : held)
        if (ssl)
            Tls::shut(ssl);
    std::printf("(a) %d connections sending an endless chunk extension or trailer (up to 1 GiB each):\n"
                "  %.0f MB sent in all; server resident memory above idle (%.0f MB): peak %.0f MB%s, "
                "with all still open %.0f MB (limit %.0f MB): %s\n",
                connections, double(total) / (1024.0 * 1024.0), idle, peak,
                peak > guardmb ? " (stopped at the guard)" : "", after, limitmb,
                peak <= limitmb ? "ok" : "OVER");
    std::fflush(stdout);
}

// (d) 1000 pollers and 20 senders from one address for `seconds`: every
// poller asks for its list every 5 s and fetches and deletes what waits;
// every sender sends a message a second. The pollers poll in step, all within
// the first 0.2 s of each 5 s, as clients started together (or back after an
// outage) do, so that many of their connections are open at once. Counts refusals and errors.
void oneaddress(const Tls &tls, quint16 port, double seconds)
{
    constexpr int pollers = 1000, senders = 20, threads = 200, host = 50;
    constexpr double interval = 5.0, spread = 0.2;
    auto user = [](int i) {
        const QByteArray n = QByteArray::number(i);
        return Account{"loaduser" + n, "loadpassword" + n, "load" + n + "@mail.example"};
    };
    std::atomic<long> requests{0}, refused{0}, errors{0}, sent{0}, fetched{0}, duplicates{0};
    std::mutex seenmutex;
    std::set<std::string> seen;
    auto ask = [&](const std::string &bytes, std::string *body) {
        ++requests;
        const Tls::Result r = tls.request(host, bytes, 30000);
        if (r.outcome == Tls::Outcome::refused) {
            ++refused;
            return false;
        }
        if (r.outcome != Tls::Outcome::answered || r.status != 200 || r.body == "Not authorised") {
            ++errors;
            return false;
        }
        if (body)
            *body = r.body;
        return true;
    };
    // Accounts first, in parallel; their first logins pay the slow hash.
    {
        std::vector<std::thread> setup;
        std::atomic<int> next{0};
        for (int t = 0; t < 16; ++t)
            setup.emplace_back([&] {
                for (int i; (i = next++) < pollers + senders;) {
                    std::string body;
                    ask(post(port, "new.php", user(i).create(false)), &body);
                    ask(post(port, "getmsgcount.php", user(i).count()), nullptr);
                }
            });
        for (auto &t : setup)
            t.join();
    }
    const long setupproblems = refused + errors;
    requests = refused = errors = 0;

    // One poll: the list, then each waiting message fetched and deleted.
    auto poll = [&](int i) {
        const Account a = user(i);
        std::string list;
        if (!ask(post(port, "getmsgcount.php", a.count()), &list) || list.empty())
            return;
        for (const QByteArrayList &entry : listentries(QByteArray::fromStdString(list))) {
            const std::string name = entry.value(0).toStdString();
            std::string body;
            if (!ask("GET /chat/" + a.getquery(entry.value(0)).toStdString() +
                         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nConnection: close\r\n\r\n",
                     &body))
                continue;
            {
                std::lock_guard lock(seenmutex);
                if (!seen.insert(name).second)
                    ++duplicates;
            }
            ++fetched;
            ask(post(port, "delmsg.php",
                     a.creds() + FormParts{{"msg", entry.value(0), {}}, {"del", "1", {}}}),
                nullptr);
        }
    };

    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> load;
    for (int t = 0; t < threads; ++t)
        load.emplace_back([&, t] {
            for (long round = 0;; ++round)
                for (int i = t; i < pollers; i += threads) {
                    const auto due =
                        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                    interval * double(round) + spread * double(i) / pollers));
                    if (due >= end)
                        return;
                    std::this_thread::sleep_until(due);
                    poll(i);
                }
        });
    for (int s = 0; s < senders; ++s)
        load.emplace_back([&, s] {
            std::mt19937 pick{unsigned(s)};
            for (auto due = start + std::chrono::milliseconds(50 * s); due < end;
                 due += std::chrono::seconds(1)) {
                std::this_thread::sleep_until(due);
                std::string answer;
                const int to = int(pick() % pollers);
                if (ask(post(port, "msgsend.php", user(pollers + s).send(user(to), QByteArray(2000, 'm'))),
                        &answer) &&
                    answer == "0")
                    ++sent;
            }
        });
    for (auto &t : load)
        t.join();
    const long loadrequests = requests, loadrefused = refused, loaderrors = errors;
    // What is still waiting is fetched once the load is over.
    {
        std::vector<std::thread> drain;
        for (int t = 0; t < threads; ++t)
            drain.emplace_back([&, t] {
                for (int i = t; i < pollers; i += threads)
                    poll(i);
            });
        for (auto &t : drain)
            t.join();
    }
    std::printf("(d) %d pollers every %.0f s and %d senders from one address for %.0f s: %ld requests\n"
                "  refused %ld (limit 0): %s; errors %ld (limit 0): %s; setup problems %ld\n"
                "  messages sent %ld, delivered %ld, twice %ld (after the load, all fetched: %ld refused, "
                "%ld errors)\n",
                pollers, interval, senders, seconds, loadrequests, loadrefused,
                loadrefused == 0 ? "ok" : "OVER", loaderrors, loaderrors == 0 ? "ok" : "OVER", setupproblems,
                long(sent), long(fetched), long(duplicates), refused - loadrefused, errors - loaderrors);
    std::fflush(stdout);
}

} // namespace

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
    std::signal(SIGPIPE, SIG_IGN);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double attackseconds = argc > 2 ? std::max(5.0, std::atof(argv[2])) : 30.0;
    const double loadseconds = argc > 3 ? std::max(5.0, std::atof(argv[3])) : 60.0;
    // The attackers hold thousands of connections.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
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
    std::fflush(stdout);
    slow.clear();

    const qint64 pid = newestchildpid();
    const Tls tls(server.port(), server.cafile().toStdString());
    const std::string honest = post(server.port(), "checkversion.php", {{"sign", defaulttoken, {}}});
    const std::string creephead =
        "POST /chat/msgsend.php HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\nContent-Type: " + formtype().toStdString() + "\r\nContent-Length: 1000000\r\n\r\n";
    Attack creeping;
    creeping.hosts = {2, 3, 4, 5, 6, 7, 8, 9};
    creeping.each = 800;
    creeping.hold = [&](int host) {
        Attack::Held h;
        SSL *ssl = tls.open(host, 5000);
        if (ssl && Tls::send(ssl, creephead))
            h = {SSL_get_fd(ssl), ssl};
        else if (ssl)
            Tls::shut(ssl);
        return h;
    };
    creeping.tick = [](const Attack::Held &h) { return Tls::send(h.ssl, "a"); };
    underattack(tls, honest, creeping, 1, 2, attackseconds,
                "8 addresses holding connections whose body creeps a byte a second");

    Attack idletcp;
    idletcp.hosts = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    idletcp.each = 600;
    idletcp.hold = [&](int host) { return Attack::Held{tls.connect(host, 2000), nullptr}; };
    idletcp.tick = [](const Attack::Held &) { return true; };
    underattack(tls, honest, idletcp, 1, 20, attackseconds,
                "10 addresses reopening idle TCP connections as soon as they close");

    oneaddress(tls, server.port(), loadseconds);

    // On a server of its own, so that idle means idle.
    ChatServerFixture fresh;
    const qint64 freshpid = newestchildpid();
    if (!fresh.isrunning() || freshpid == pid) {
        std::fprintf(stderr, "cannot start a second chat server\n");
        return 1;
    }
    endlessheads(Tls(fresh.port(), fresh.cafile().toStdString()), fresh.port(), freshpid);
    return 0;
}
