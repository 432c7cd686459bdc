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
// - (d) refusals and errors while 1000 pollers and 20 senders share one address;
// - (e) as (b) and (c) beside idle TCP from 4200 addresses 127.1.x.y, one
//   connection each, reopened as soon as it is closed, so that the server is
//   full of connections from addresses that each hold one;
// - (g) (d) beside (e)'s crowd: sends closed after their message was stored,
//   messages stored twice, and the share of polls answered;
// - (f) a 10 MB upload and a 47 MiB download at 200 KB/s from the address of
//   150 creeping bodies, on a server held to 100 connections;
// - the server's resident memory while the attacks of (b), (c) and (e) fill it.
//
// usage: bench_chatserver_slowclients [rounds, default 5] [seconds per attack, default 30]
//                                     [seconds of (d) and (g), default 60]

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
#include <map>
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

// Connections an attack opened, holds, and held at most at once.
struct Tally {
    std::atomic<size_t> open{0}, peak{0}, opened{0};

    void add()
    {
        ++opened;
        const size_t now = ++open;
        size_t p = peak;
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
    }
};

// Each of `hosts` holds up to `each` connections while `running`: `hold`
// opens one (-1 when it could not), `tick` runs once a second on every one
// and answers false when it was closed. Answers the most held at once.
struct Attack : Tally {
    std::vector<int> hosts;
    size_t each = 0;
    struct Held {
        int fd = -1;
        SSL *ssl = nullptr;
    };
    std::function<Held(int host)> hold;
    std::function<bool(const Held &)> tick;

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
                            add();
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

// Idle TCP connections, one from each of `addresses` loopback addresses
// 127.1.x.y, each opened again as soon as the server closes it.
struct Crowd : Tally {
    int addresses = 0;

    static int host(int i) { return 0x010000 + (i / 250) * 256 + 1 + i % 250; }

    void run(const Tls &tls, const std::atomic<bool> &running)
    {
        constexpr int threads = 8;
        std::vector<std::thread> all;
        for (int t = 0; t < threads; ++t)
            all.emplace_back([this, t, &tls, &running] {
                std::vector<int> hosts;
                for (int i = t; i < addresses; i += threads)
                    hosts.push_back(host(i));
                std::vector<pollfd> fds(hosts.size(), pollfd{-1, POLLRDHUP, 0});
                while (running) {
                    for (size_t k = 0; k < hosts.size() && running; ++k)
                        if (fds[k].fd < 0 && (fds[k].fd = tls.connect(hosts[k], 2000)) >= 0)
                            add();
                    if (::poll(fds.data(), fds.size(), 20) <= 0)
                        continue;
                    for (pollfd &p : fds)
                        if (p.fd >= 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                            ::close(p.fd);
                            p.fd = -1;
                            --open;
                        }
                }
                for (const pollfd &p : fds)
                    if (p.fd >= 0) {
                        ::close(p.fd);
                        --open;
                    }
            });
        for (auto &t : all)
            t.join();
    }
};

// The server's resident memory at its largest while `running`, with the
// connections held then.
struct Memory {
    double peakmb = 0;
    size_t heldthen = 0;

    void run(qint64 pid, const Tally &held, const std::atomic<bool> &running)
    {
        while (running) {
            const double mb = residentmb(pid);
            if (mb > peakmb) {
                peakmb = mb;
                heldthen = held.open;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    void print(double beforemb) const
    {
        const double above = peakmb - beforemb;
        std::printf("  server resident memory: at most %.0f MB, %.0f MB above its size before, with %zu held "
                    "(about %.0f KB a connection)\n",
                    peakmb, above, heldthen, heldthen ? above * 1024.0 / double(heldthen) : 0.0);
    }
};

// An attack and two honest probes, one from an address of its own and one
// from an attacker's address, for `seconds`.
void underattack(const Tls &tls, const std::string &request, Tally &attack,
                 const std::function<void(const std::atomic<bool> &)> &attackrun, qint64 pid, int ownhost,
                 int sharedhost, double seconds, const char *title, const char *ownlabel,
                 const char *sharedlabel)
{
    std::atomic<bool> running{true};
    const double before = residentmb(pid);
    Memory memory;
    std::thread attacker([&] { attackrun(running); });
    std::thread sampler([&] { memory.run(pid, attack, running); });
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
    sampler.join();
    std::printf("%s: %zu connections opened, at most %zu held at once, %zu at the end\n", title,
                size_t(attack.opened), size_t(attack.peak), openatend);
    memory.print(before);
    own.print(ownlabel);
    shared.print(sharedlabel);
    std::fflush(stdout);
}

// Makes `creeping` hold, from each of `hosts`, `each` uploads that declare a
// body of 1 MB and send one byte of it a second.
void creepingbodies(Attack &creeping, const Tls &tls, quint16 port, std::vector<int> hosts, size_t each)
{
    const std::string head = "POST /chat/msgsend.php HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: " + formtype().toStdString() +
                             "\r\nContent-Length: 1000000\r\n\r\n";
    creeping.hosts = std::move(hosts);
    creeping.each = each;
    creeping.hold = [&tls, head](int host) {
        Attack::Held held;
        SSL *ssl = tls.open(host, 5000);
        if (ssl && Tls::send(ssl, head))
            held = {SSL_get_fd(ssl), ssl};
        else if (ssl)
            Tls::shut(ssl);
        return held;
    };
    creeping.tick = [](const Attack::Held &h) { return Tls::send(h.ssl, "a"); };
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

// 1000 pollers and 20 senders from one address for `seconds`: every poller
// asks for its list every 5 s and fetches and deletes what waits; every
// sender sends a message a second and, as the client does, sends it again when
// no answer came. The pollers poll in step, all within the first 0.2 s of each
// 5 s, as clients started together (or back after an outage) do, so that many
// of their connections are open at once. Beside it, `crowd` (when given) holds
// idle connections from thousands of addresses. Prints (d) refusals and errors
// without a crowd; with one, (g) sends closed after their message was stored,
// messages stored twice, and the share of polls answered.
void oneaddress(const Tls &tls, quint16 port, double seconds, Crowd *crowd)
{
    constexpr int pollers = 1000, senders = 20, threads = 200, host = 50, attempts = 3;
    constexpr double interval = 5.0, spread = 0.2;
    auto user = [](int i) {
        const QByteArray n = QByteArray::number(i);
        return Account{"loaduser" + n, "loadpassword" + n, "load" + n + "@mail.example"};
    };
    std::atomic<long> requests{0}, refused{0}, errors{0}, sent{0}, fetched{0}, polls{0}, pollsanswered{0};
    std::mutex seenmutex;
    std::map<std::string, std::set<std::string>> copies; // message text -> names it was stored under
    std::set<std::string> confirmed;                     // message texts answered "0"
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
        ++polls;
        if (!ask(post(port, "getmsgcount.php", a.count()), &list))
            return;
        ++pollsanswered;
        if (list.empty())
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
                if (copies[body].insert(name).second)
                    ++fetched;
            }
            ask(post(port, "delmsg.php",
                     a.creds() + FormParts{{"msg", entry.value(0), {}}, {"del", "1", {}}}),
                nullptr);
        }
    };

    std::atomic<bool> running{true};
    std::thread crowdthread;
    if (crowd) {
        crowdthread = std::thread([&] { crowd->run(tls, running); });
        // The crowd fills the server first.
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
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
            long n = 0;
            for (auto due = start + std::chrono::milliseconds(50 * s); due < end;
                 due += std::chrono::seconds(1)) {
                std::this_thread::sleep_until(due);
                // Each message is told apart by its text.
                QByteArray text = "sender " + QByteArray::number(s) + " message " + QByteArray::number(n++);
                text = text.leftJustified(2000, 'm');
                const Account to = user(int(pick() % pollers));
                for (int attempt = 0; attempt < attempts; ++attempt) {
                    std::string answer;
                    if (ask(post(port, "msgsend.php", user(pollers + s).send(to, text)), &answer) &&
                        answer == "0") {
                        ++sent;
                        std::lock_guard lock(seenmutex);
                        confirmed.insert(text.toStdString());
                        break;
                    }
                }
            }
        });
    for (auto &t : load)
        t.join();
    running = false;
    if (crowdthread.joinable())
        crowdthread.join();
    const long loadrequests = requests, loadrefused = refused, loaderrors = errors;
    const long loadpolls = polls, loadanswered = pollsanswered;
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
    // A message stored but not answered "0" had its send closed after it was stored.
    long closedafterstored = 0, twice = 0;
    for (const auto &[text, names] : copies) {
        closedafterstored += long(names.size()) - (confirmed.count(text) ? 1 : 0);
        twice += long(names.size()) - 1;
    }
    if (!crowd) {
        std::printf("(d) %d pollers every %.0f s and %d senders from one address for %.0f s: %ld requests\n"
                    "  refused %ld (limit 0): %s; errors %ld (limit 0): %s; setup problems %ld\n"
                    "  messages sent %ld, delivered %ld, stored twice %ld (after the load, all fetched: %ld "
                    "refused, %ld errors)\n",
                    pollers, interval, senders, seconds, loadrequests, loadrefused,
                    loadrefused == 0 ? "ok" : "OVER", loaderrors, loaderrors == 0 ? "ok" : "OVER",
                    setupproblems, long(sent), long(fetched), twice, refused - loadrefused,
                    errors - loaderrors);
    } else {
        std::printf(
            "(g) the same for %.0f s beside idle TCP from %d addresses, one each, reopened as soon as "
            "closed (%zu opened, at most %zu held at once): %ld requests, %ld refused, %ld errors\n"
            "  sends closed after their message was stored %ld (limit 0): %s; messages delivered "
            "twice %ld (limit 0): %s\n"
            "  polls answered %.1f %% (%ld of %ld); messages sent %ld, delivered %ld\n",
            seconds, crowd->addresses, size_t(crowd->opened), size_t(crowd->peak), loadrequests, loadrefused,
            loaderrors, closedafterstored, closedafterstored == 0 ? "ok" : "OVER", twice,
            twice == 0 ? "ok" : "OVER", loadpolls ? 100.0 * double(loadanswered) / double(loadpolls) : 0.0,
            loadanswered, loadpolls, long(sent), long(fetched));
    }
    std::fflush(stdout);
}

// (f) A 10 MB upload and a 47 MiB download, each at 200 KB/s, from an
// address whose other connections are bodies that creep a byte a second, on
// a server held to 100 connections.
void sharedtransfers(const Tls &tls, quint16 port)
{
    constexpr int host = 2;
    constexpr double rate = 200000; // bytes a second
    constexpr size_t uploadsize = 10000000, downloadsize = 47 << 20, piece = 20000;
    const Account from{"transfersender", "transferpassword", "sender@mail.example"};
    const Account to{"transferrecipient", "transferpassword", "recipient@mail.example"};
    for (const Account &a : {from, to})
        tls.request(1, post(port, "new.php", a.create(false)));
    // The download's message is stored before the attack, at full speed.
    const Tls::Result stored =
        tls.request(1, post(port, "msgsend.php", from.send(to, QByteArray(downloadsize, 'd'))), 120000);
    const Tls::Result list = tls.request(1, post(port, "getmsgcount.php", to.count()));
    const QByteArray name = listentries(QByteArray::fromStdString(list.body)).value(0).value(0);
    if (stored.body != "0" || name.isEmpty()) {
        std::printf("(f) could not store the message to download\n");
        return;
    }

    Attack creeping;
    creepingbodies(creeping, tls, port, {host}, 150);
    std::atomic<bool> running{true};
    std::thread attacker([&] { creeping.run(running); });
    std::this_thread::sleep_for(std::chrono::seconds(5));

    // Paced by the client: a piece when its time has come.
    auto pace = [&](Clock::time_point start, size_t done) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(double(done) / rate)));
    };
    struct Outcome {
        bool complete = false;
        size_t moved = 0;
        double seconds = 0;
    } up, down;
    std::thread upload([&] {
        const auto start = Clock::now();
        const std::string bytes = post(port, "msgsend.php", from.send(to, QByteArray(uploadsize, 'u')));
        SSL *ssl = tls.open(host, 15000);
        if (!ssl)
            return;
        while (up.moved < bytes.size()) {
            const size_t n = std::min(piece, bytes.size() - up.moved);
            if (!Tls::send(ssl, bytes.substr(up.moved, n)))
                break;
            up.moved += n;
            pace(start, up.moved);
        }
        std::string reply;
        char buf[4096];
        for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;)
            reply.append(buf, size_t(n));
        Tls::shut(ssl);
        up.complete = up.moved == bytes.size() && reply.size() >= 1 &&
                      reply.substr(reply.size() - 1) == "0" && reply.compare(0, 12, "HTTP/1.1 200") == 0;
        up.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    std::thread download([&] {
        const auto start = Clock::now();
        SSL *ssl = tls.open(host, 15000);
        if (!ssl)
            return;
        std::string head;
        size_t body = 0;
        if (Tls::send(ssl, "GET /chat/" + to.getquery(name).toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(port) + "\r\nConnection: close\r\n\r\n")) {
            char buf[16384];
            size_t total = 0;
            for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) {
                total += size_t(n);
                if (head.find("\r\n\r\n") == std::string::npos) {
                    head.append(buf, size_t(n));
                    const size_t end = head.find("\r\n\r\n");
                    if (end != std::string::npos)
                        body = head.size() - end - 4;
                } else {
                    body += size_t(n);
                }
                down.moved = body;
                pace(start, total);
            }
        }
        Tls::shut(ssl);
        down.complete = head.compare(0, 12, "HTTP/1.1 200") == 0 && body == downloadsize;
        down.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    upload.join();
    download.join();
    running = false;
    attacker.join();
    std::printf(
        "(f) from the address of %zu creeping bodies (%zu opened) on a server held to 100 connections, "
        "at 200 KB/s:\n"
        "  10 MB upload: %s after %.0f s, %.1f MB sent (limit: completes)\n"
        "  47 MiB download: %s after %.0f s, %.1f MiB received (limit: completes)\n",
        size_t(creeping.peak), size_t(creeping.opened), up.complete ? "ok, complete" : "OVER, cut",
        up.seconds, double(up.moved) / 1e6, down.complete ? "ok, complete" : "OVER, cut", down.seconds,
        double(down.moved) / double(1 << 20));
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
    // The time rules the server ships with, which the test fixture turns off.
    const QStringList shipped =
        QStringLiteral("--head-deadline 10 --max-pause 20 --min-rate 1024").split(QLatin1Char(' '));
    ChatServerFixture server(shipped);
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
    Attack creeping;
    creepingbodies(creeping, tls, server.port(), {2, 3, 4, 5, 6, 7, 8, 9}, 800);
    underattack(
        tls, honest, creeping, [&](const std::atomic<bool> &r) { creeping.run(r); }, pid, 1, 2, attackseconds,
        "8 addresses holding connections whose body creeps a byte a second",
        "(b) honest, from an address of its own", "(c) honest, from an attacker's address");

    Attack idletcp;
    idletcp.hosts = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    idletcp.each = 600;
    idletcp.hold = [&](int host) { return Attack::Held{tls.connect(host, 2000), nullptr}; };
    idletcp.tick = [](const Attack::Held &) { return true; };
    underattack(
        tls, honest, idletcp, [&](const std::atomic<bool> &r) { idletcp.run(r); }, pid, 1, 20, attackseconds,
        "10 addresses reopening idle TCP connections as soon as they close",
        "(b) honest, from an address of its own", "(c) honest, from an attacker's address");

    oneaddress(tls, server.port(), loadseconds, nullptr);

    constexpr int crowdaddresses = 4200;
    {
        Crowd crowd;
        crowd.addresses = crowdaddresses;
        underattack(
            tls, honest, crowd, [&](const std::atomic<bool> &r) { crowd.run(tls, r); }, pid, 1,
            Crowd::host(0), attackseconds,
            "4200 addresses, each reopening one idle TCP connection as soon as it closes",
            "(e) honest, from an address of its own", "(e) honest, from an attacker's address");
    }
    {
        Crowd crowd;
        crowd.addresses = crowdaddresses;
        oneaddress(tls, server.port(), loadseconds, &crowd);
    }

    {
        ChatServerFixture limited(shipped +
                                  QStringList{QStringLiteral("--max-connections"), QStringLiteral("100")});
        if (!limited.isrunning()) {
            std::fprintf(stderr, "cannot start a chat server held to 100 connections\n");
            return 1;
        }
        sharedtransfers(Tls(limited.port(), limited.cafile().toStdString()), limited.port());
    }

    // On a server of its own, so that idle means idle.
    ChatServerFixture fresh(shipped);
    const qint64 freshpid = newestchildpid();
    if (!fresh.isrunning() || freshpid == pid) {
        std::fprintf(stderr, "cannot start a second chat server\n");
        return 1;
    }
    endlessheads(Tls(fresh.port(), fresh.cafile().toStdString()), fresh.port(), freshpid);
    return 0;
}
