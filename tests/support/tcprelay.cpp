/*
 * Relays TCP from a loopback listener to a loopback server on a thread of its own, and pauses one
 * direction when the test asks. The constructor opens the listener and a wake pipe, then starts
 * run(), which polls every socket. holdafter() and release() replace the Rule under the mutex and
 * write a byte to the pipe, so the blocked poll returns and the next pass uses the new rule. run()
 * sets heldback and signals the condition variable that waitheld() waits on. Each direction keeps
 * at most one unwritten buffer and reads again only once that buffer has been sent.
 */
#include "tcprelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The largest read per direction per pass.
constexpr size_t chunk = 64 * 1024;

} // namespace

// One relayed connection. Direction d reads from fd[d] and writes to the
// other socket: fd[ToServer] is the client's, fd[ToClient] the server's.
struct TcpRelay::Connection {
    int fd[2] = {-1, -1};
    std::vector<char> pending[2]; // read, not yet written on
    qint64 carried[2] = {0, 0};   // read so far
    bool ended[2] = {false, false};
    bool broken = false;

    static Direction other(int d) { return d == ToServer ? ToClient : ToServer; }
    // A connection is removed once it broke, or once both directions have ended and everything
    // they read has been written on.
    bool done() const { return broken || (ended[0] && ended[1] && pending[0].empty() && pending[1].empty()); }
    ~Connection()
    {
        for (int f : fd)
            if (f >= 0)
                ::close(f);
    }
};

TcpRelay::TcpRelay(quint16 serverport) : serverport_(serverport)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = loopback(0);
    socklen_t len = sizeof address;
    // If any step fails, port() stays 0 and no relay thread starts; the destructor then closes
    // only the descriptors that were opened.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (wake_[1] >= 0) {
        // Wakes the blocked poll so run() sees stop_ and returns before the join.
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int f : {listener_, wake_[0], wake_[1]})
        if (f >= 0)
            ::close(f);
}

void TcpRelay::holdafter(Direction watched, qint64 after, Direction held)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new rule also clears holding and heldback from any earlier hold.
        rule_ = Rule{true, watched, after, held, false, false};
    }
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
}

bool TcpRelay::waitheld(int timeoutms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate returns at once if bytes were already held back and ignores spurious wakeups.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutms), [this] { return rule_.heldback; });
}

void TcpRelay::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rule_ = Rule{};
    }
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
}

void TcpRelay::run()
{
    // A std::list keeps Connection addresses stable when accepted connections are appended while
    // `owners` still points into it.
    std::list<Connection> connections;
    for (;;) {
        // Every decision in this pass uses this snapshot; changes made under the mutex take effect
        // from the next pass.
        Rule rule;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            rule = rule_;
        }
        // How much direction d of c may read now; 0 while it is held.
        auto allowance = [&](const Connection &c, int d) -> qint64 {
            if (rule.holding && d == rule.held)
                return 0;
            // Example: watched and held both ToClient, after 100, carried 60: up to 40 bytes may
            // be read, so exactly 100 pass before the count stops reads.
            if (rule.set && d == rule.watched && rule.watched == rule.held)
                return std::max<qint64>(0, rule.after - c.carried[d]);
            return qint64(chunk);
        };

        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        // The entries run parallel to fds. The first two entries are the wake pipe and the
        // listener; slot d reads direction d, and slot d + 2 writes its pending bytes to the other
        // socket.
        std::vector<std::pair<Connection *, int>> owners{{nullptr, 0}, {nullptr, 0}};
        for (Connection &c : connections) {
            for (int d = 0; d < 2; ++d) {
                // A held direction is watched only until bytes are seen waiting in it.
                if (!c.ended[d] && c.pending[d].empty() && (allowance(c, d) > 0 || !rule.heldback)) {
                    fds.push_back({c.fd[d], POLLIN, 0});
                    owners.emplace_back(&c, d);
                }
                if (!c.pending[d].empty()) {
                    fds.push_back({c.fd[Connection::other(d)], POLLOUT, 0});
                    owners.emplace_back(&c, d + 2);
                }
            }
        }
        // With no timeout, only the wake pipe or socket activity starts another pass; EINTR just
        // rescans.
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // Several wake bytes can pile up; draining them keeps the pipe from staying readable.
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client < 0)
                    break;
                // The server socket stays blocking until connect returns, so the connection is
                // complete before it is made non-blocking; on failure the client is dropped.
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in address = loopback(serverport_);
                if (server < 0 ||
                    ::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                    ::close(client);
                    if (server >= 0)
                        ::close(server);
                    continue;
                }
                ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
                connections.emplace_back();
                connections.back().fd[ToServer] = client;
                connections.back().fd[ToClient] = server;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            Connection &c = *owners[i].first;
            const int slot = owners[i].second;
            if (slot >= 2) { // writable target of direction slot - 2
                const int d = slot - 2;
                // A partial send keeps the rest pending for the next writable event.
                const ssize_t n = ::send(fds[i].fd, c.pending[d].data(), c.pending[d].size(), MSG_NOSIGNAL);
                if (n > 0)
                    c.pending[d].erase(c.pending[d].begin(), c.pending[d].begin() + n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    c.broken = true;
                // The end of the stream is passed on only after all bytes read before it have been
                // forwarded.
                if (c.pending[d].empty() && c.ended[d])
                    ::shutdown(c.fd[Connection::other(d)], SHUT_WR);
                continue;
            }
            const int d = slot;
            if (!c.pending[d].empty() || c.ended[d])
                continue;
            const qint64 may = allowance(c, d);
            // At least one byte, so a held direction can still peek whether data is waiting.
            std::vector<char> buffer(size_t(std::max<qint64>(1, std::min<qint64>(may, qint64(chunk)))));
            // In a held direction the bytes are only looked at: an end of the
            // stream is passed on, waiting bytes mean the hold has taken effect.
            const ssize_t n = ::recv(c.fd[d], buffer.data(), buffer.size(), may == 0 ? MSG_PEEK : 0);
            if (n > 0 && may == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                // Copying `set` instead of writing true keeps a release() made since the snapshot
                // from being undone.
                rule_.heldback = rule_.set;
                changed_.notify_all();
                continue;
            }
            if (n > 0) {
                buffer.resize(size_t(n));
                c.pending[d] = std::move(buffer);
                c.carried[d] += n;
                if (rule.set && d == rule.watched && c.carried[d] >= rule.after) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Stops held directions from the next pass on; this pass's snapshot is
                    // unchanged.
                    rule_.holding = rule_.set;
                }
            } else if (n == 0) {
                // A zero-byte peek in a held direction also ends up here, so a close is passed on
                // even during a hold.
                c.ended[d] = true;
                ::shutdown(c.fd[Connection::other(d)], SHUT_WR);
            } else if (errno != EAGAIN && errno != EINTR) {
                c.broken = true;
            }
        }
        connections.remove_if([](const Connection &c) { return c.done(); });
    }
}
