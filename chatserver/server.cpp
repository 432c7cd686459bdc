#include "server.h"

#include "endpoints.h"
#include "gate.h"
#include "ratelog.h"
#include "requestreader.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int workerthreads = 8;
// Longest wait for the close_notify to leave.
constexpr std::chrono::seconds closinggrace{5};
// After the process ran out of descriptors, accepting waits this long.
constexpr std::chrono::milliseconds acceptpause{100};
// Descriptors kept for the store, the listener and the log; each connection
// may hold two (its socket and an upload or a download).
constexpr rlim_t reserveddescriptors = 128;
// Each event loop holds Asio's epoll reactor: its epoll descriptor, an
// eventfd that wakes it and a timerfd.
constexpr rlim_t loopdescriptors = 3;

// The count and the noun, in the singular for one.
std::string counted(size_t n, const char *noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The network threads and the connections the process can hold.
struct Plan {
    size_t threads = 1;
    size_t connections = 1;
};

// Raises the soft descriptor limit to the hard one, then plans within it: each
// network thread's loop takes its descriptors before the connections take
// theirs, and a loop is only worth its descriptors beside at least one
// connection. Throws when --threads asks for more than that carries; the count
// of one thread per core is cut to it, with a line saying so.
Plan plan(const TransportLimits &limits)
{
    Plan p;
    p.threads = limits.threads > 0 ? limits.threads : std::max(1u, std::thread::hardware_concurrency());
    p.connections = limits.maxconnections;
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return p;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    if (lim.rlim_cur == RLIM_INFINITY)
        return p;
    const unsigned long long limit = lim.rlim_cur;
    const rlim_t spare = lim.rlim_cur > reserveddescriptors ? lim.rlim_cur - reserveddescriptors : 0;
    const size_t carried = std::max<size_t>(1, spare / (loopdescriptors + 2));
    if (p.threads > carried && limits.threads > 0)
        throw std::runtime_error("--threads " + std::to_string(p.threads) + " needs " +
                                 std::to_string(reserveddescriptors + p.threads * (loopdescriptors + 2)) +
                                 " descriptors (" + std::to_string(loopdescriptors) +
                                 " for each thread's event loop, 2 for a connection beside it, " +
                                 std::to_string(reserveddescriptors) +
                                 " kept), beyond the descriptor limit " + std::to_string(limit) +
                                 ": at most " + counted(carried, "thread"));
    if (p.threads > carried) {
        std::fprintf(stderr, "chatserver: %s instead of one per core (%zu): the descriptor limit is %llu\n",
                     counted(carried, "network thread").c_str(), p.threads, limit);
        p.threads = carried;
    }
    const rlim_t loops = p.threads * loopdescriptors;
    const size_t room = spare > loops + 2 ? (spare - loops) / 2 : 1;
    if (room < p.connections) {
        std::fprintf(stderr, "chatserver: at most %s: the descriptor limit is %llu, with %s\n",
                     counted(room, "connection").c_str(), limit,
                     counted(p.threads, "network thread").c_str());
        p.connections = room;
    }
    return p;
}

using Clock = std::chrono::steady_clock;

// What every connection shares.
struct Shared {
    Shared(ChatService &s, const TransportLimits &l, Gate &g, ssl::context &t, asio::thread_pool &w)
        : service(s), limits(l), gate(g), tls(t), workers(w)
    {
    }
    ChatService &service;
    const TransportLimits &limits;
    Gate &gate;
    ssl::context &tls;
    asio::thread_pool &workers;
    RateLog log;

    void note(const asio::ip::address &peer, const std::string &what) { log.note(peer, what); }
    // Asks the connections the gate chose to close.
    void makeroom(const std::vector<Gate::Victim> &victims)
    {
        for (const Gate::Victim &v : victims) {
            note(v.peer, "server full, closed the connection that had done least lately to make room, from");
            if (v.member)
                v.member->evict();
        }
    }
};

// One client connection, one request. All its handlers run on its strand.
class Connection : public GateMember, public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Shared &shared)
        : shared_(shared), stream_(std::move(socket), shared.tls), timer_(stream_.get_executor()),
          reader_(shared.service)
    {
    }
    ~Connection()
    {
        if (slot_)
            shared_.gate.leave(*slot_);
    }

    // Once admitted by the gate.
    void start(std::shared_ptr<Gate::Slot> slot)
    {
        slot_ = std::move(slot);
        // One deadline for the handshake and the whole head, however the bytes trickle.
        arm(shared_.limits.headdeadline);
        // Waiting for the first bytes tells the gate a connection that never begins from one that does.
        stream_.next_layer().async_wait(tcp::socket::wait_read,
                                        [self = shared_from_this()](const error_code &ec) {
                                            if (ec)
                                                return self->close();
                                            self->shared_.gate.begun(*self->slot_, Clock::now());
                                            self->handshake();
                                        });
    }

    // Closes it to make room for a newcomer, unless its request has become
    // whole since it was chosen: a request being answered is never cut off.
    void evict() override
    {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->reader_.stage() == RequestReader::Stage::complete && !self->replied_)
                return self->shared_.makeroom(self->shared_.gate.spared(*self->slot_, Clock::now()));
            self->close();
        });
    }

private:
    void handshake()
    {
        stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](const error_code &ec) {
            if (ec)
                return self->close();
            self->shared_.gate.handshaken(*self->slot_, Clock::now());
            self->readmore();
        });
    }

    // How long the timer may run while a body arrives or a reply leaves that
    // began at `since` and has moved `bytes`: until the next pause limit, or
    // until the transfer falls below the minimum rate.
    std::chrono::milliseconds paced(std::chrono::steady_clock::time_point since, uint64_t bytes) const
    {
        const TransportLimits &limits = shared_.limits;
        if (limits.minrate == 0)
            return limits.idle;
        const auto due = since + limits.rategrace + std::chrono::milliseconds(bytes * 1000 / limits.minrate);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        return std::clamp(left, std::chrono::milliseconds(0), limits.idle);
    }

    // Closes the connection when the timer runs out first. The timer holds the
    // connection weakly: what keeps it alive is its pending work.
    void arm(std::chrono::milliseconds timeout)
    {
        timer_.expires_after(timeout);
        timer_.async_wait([weak = weak_from_this()](const error_code &ec) {
            if (ec)
                return;
            if (auto self = weak.lock())
                self->expired();
        });
    }

    // Its time ran out. Once the reply is out, the timer only bounds the closing.
    void expired()
    {
        if (!replied_)
            shared_.note(slot_->peer,
                         reader_.stage() == RequestReader::Stage::head
                             ? "closed a connection whose TLS handshake and request head took too long, from"
                             : "closed a connection whose transfer paused too long or fell below the minimum "
                               "rate, from");
        close();
    }

    void close()
    {
        timer_.cancel();
        error_code ignored;
        stream_.lowest_layer().close(ignored);
    }

    void readmore()
    {
        stream_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](const error_code &ec, size_t n) {
                                    if (ec)
                                        return self->close();
                                    self->received(n);
                                });
    }

    void received(size_t n)
    {
        const bool inhead = reader_.stage() == RequestReader::Stage::head;
        if (!inhead)
            bodybytes_ += n;
        pending_.append(chunk_.data(), n);
        size_t used = 0;
        while (used < pending_.size() && reader_.stage() != RequestReader::Stage::complete) {
            const size_t k = reader_.put(pending_.data() + used, pending_.size() - used);
            if (k == 0)
                break;
            used += k;
        }
        // The reader leaves at most the head limit unused, so this stays bounded.
        pending_.erase(0, used);

        switch (reader_.stage()) {
        case RequestReader::Stage::head:
            return readmore();
        case RequestReader::Stage::body:
            if (inhead) {
                bodystart_ = Clock::now();
                shared_.gate.bodybegun(*slot_, bodystart_);
            } else {
                shared_.gate.moved(*slot_, bodybytes_, Clock::now());
            }
            arm(paced(bodystart_, bodybytes_));
            if (inhead && reader_.expectscontinue())
                return sendcontinue();
            return readmore();
        case RequestReader::Stage::complete:
            return respond();
        }
    }

    void sendcontinue()
    {
        static const std::string text = "HTTP/1.1 100 Continue\r\n\r\n";
        write(asio::buffer(text), &Connection::readmore);
    }

    // Writes all of `bytes`, then goes on with `next`; a failure ends the connection.
    void write(asio::const_buffer bytes, void (Connection::*next)())
    {
        asio::async_write(stream_, bytes, [self = shared_from_this(), next](const error_code &ec, size_t) {
            if (ec)
                return self->close();
            ((*self).*next)();
        });
    }

    // The endpoint's work runs on the worker pool; the reply comes back to the strand.
    void respond()
    {
        timer_.cancel();
        shared_.gate.answering(*slot_);
        asio::post(shared_.workers, [self = shared_from_this()] {
            HttpResponse res = self->reader_.reply();
            if (res.fault)
                self->shared_.log.fault(res.note);
            else if (!res.note.empty())
                self->shared_.note(self->slot_->peer, res.note + ", from");
            asio::post(self->stream_.get_executor(),
                       [self, res = std::move(res)]() mutable { self->send(std::move(res)); });
        });
    }

    void send(HttpResponse res)
    {
        response_ = std::move(res);
        out_ = response_.head();
        if (!response_.file)
            out_ += response_.body;
        sendstart_ = std::chrono::steady_clock::now();
        arm(paced(sendstart_, 0));
        write(asio::buffer(out_), &Connection::sendfile);
    }

    // The file of a download, piece by piece, read from the descriptor the
    // endpoint opened.
    void sendfile()
    {
        const uint64_t size = response_.file ? response_.file->size() : 0;
        if (sent_ >= size)
            return finish();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk_.size(), size - sent_));
        const ssize_t n = ::pread(response_.file->fd(), chunk_.data(), want, static_cast<off_t>(sent_));
        if (n <= 0) {
            shared_.log.fault(std::string("cannot read the file of a download: ") +
                              (n < 0 ? std::strerror(errno) : "shorter than when it was opened"));
            return close();
        }
        sent_ += static_cast<uint64_t>(n);
        arm(paced(sendstart_, sent_));
        write(asio::buffer(chunk_.data(), static_cast<size_t>(n)), &Connection::sendfile);
    }

    // Sends close_notify and hangs up without waiting for the client's: some
    // clients (Qt among them) never answer it and wait for the connection to end.
    void finish()
    {
        replied_ = true;
        shared_.gate.replied(*slot_, Clock::now());
        response_ = {};
        SSL_set_shutdown(stream_.native_handle(), SSL_RECEIVED_SHUTDOWN);
        arm(closinggrace);
        stream_.async_shutdown([self = shared_from_this()](const error_code &) {
            if (self->reader_.whole())
                return self->close();
            error_code ignored;
            self->stream_.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
            self->arm(self->shared_.limits.idle);
            self->drain();
        });
    }

    // A request refused before its end may still be arriving. Closing with
    // its bytes unread would reset the connection, and a reset can destroy
    // the reply before the client reads it: what comes is read and dropped
    // until the client hangs up, for as long as one pause may last.
    void drain()
    {
        stream_.next_layer().async_read_some(asio::buffer(chunk_),
                                             [self = shared_from_this()](const error_code &ec, size_t) {
                                                 if (ec)
                                                     return self->close();
                                                 self->drain();
                                             });
    }

    Shared &shared_;
    std::shared_ptr<Gate::Slot> slot_;
    ssl::stream<tcp::socket> stream_;
    asio::steady_timer timer_;
    RequestReader reader_;
    std::array<char, 16384> chunk_; // a TLS record at most
    std::string pending_;           // received bytes the reader has not used yet (within the head limit)
    HttpResponse response_;
    std::string out_;
    uint64_t sent_ = 0;
    std::chrono::steady_clock::time_point bodystart_, sendstart_;
    uint64_t bodybytes_ = 0; // received since the head ended
    bool replied_ = false;
};

} // namespace

class HttpsServer::Impl {
public:
    Impl(ChatService &service, const TransportLimits &limits)
        : plan_(plan(limits)), limits_(limits), gate_(limits_, plan_.connections),
          tls_(ssl::context::tls_server), shared_{service, limits_, gate_, tls_, workers_}, acceptor_(io_),
          pause_(io_), workers_(workerthreads)
    {
        for (size_t i = 1; i < plan_.threads; ++i) {
            others_.push_back(std::make_unique<asio::io_context>(1));
            keep_.push_back(asio::make_work_guard(*others_.back()));
        }
        // Every loop's descriptors are taken now, where a failure refuses the
        // start: taken at a loop's first connection, a failure left the loop.
        for (size_t i = 0; i < plan_.threads; ++i) {
            asio::io_context &loop = i == 0 ? io_ : *others_[i - 1];
            try {
                tcp::socket socket(loop);
                asio::steady_timer timer(loop);
            } catch (const boost::system::system_error &e) {
                throw std::runtime_error("cannot make the event loop of network thread " +
                                         std::to_string(i + 1) + " of " + std::to_string(plan_.threads) +
                                         ": " + e.what());
            }
        }
    }

    // The loop of the next connection, in turn.
    asio::io_context &nextloop()
    {
        const size_t i = next_++ % (others_.size() + 1);
        return i == 0 ? io_ : *others_[i - 1];
    }

    void accept()
    {
        acceptor_.async_accept(asio::make_strand(nextloop()), [this](const error_code &ec,
                                                                     tcp::socket socket) {
            waiting_ = false;
            if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                return;
            if (ec) {
                // Out of descriptors: the waiting connections stay in the
                // backlog until some close.
                if (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS ||
                    ec.value() == ENOMEM) {
                    shared_.log.fault("cannot accept a connection (" + ec.message() +
                                      "): new connections wait until some close");
                    pause_.expires_after(acceptpause);
                    pause_.async_wait([this](const error_code &e) {
                        waiting_ = false;
                        if (!e)
                            accept();
                    });
                    waiting_ = true;
                    return;
                }
                return accept();
            }
            // The next accept waits before this connection is made, so that
            // a failure in making it loses this connection only.
            accept();
            error_code e;
            const tcp::endpoint peer = socket.remote_endpoint(e);
            // Refused at once: waiting in a queue would only let them pile up.
            if (!e) {
                error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                auto connection = std::make_shared<Connection>(std::move(socket), shared_);
                Gate::Admission admission = gate_.enter(peer.address(), connection, Clock::now());
                if (admission.refusal == Gate::Refusal::peraddress)
                    shared_.note(peer.address(), "refused connections beyond --max-per-address " +
                                                     std::to_string(limits_.maxperaddress) + " from");
                else if (admission.refusal == Gate::Refusal::full)
                    shared_.note(peer.address(), "server full of answering connections, refused one from");
                shared_.makeroom(admission.evicted);
                if (admission.slot)
                    connection->start(std::move(admission.slot));
            }
        });
        waiting_ = true;
    }

    // Runs a loop until the server stops. An exception from a handler ends
    // that handler only, and with it the connection it held; the loop goes
    // on. The first loop also accepts: when no accept is left waiting there,
    // the server stops.
    void runloop(asio::io_context &loop)
    {
        for (;;) {
            try {
                loop.run();
                return;
            } catch (const std::exception &e) {
                shared_.log.fault(std::string("a network thread's handler failed: ") + e.what());
            }
            if (&loop == &io_ && !waiting_) {
                shared_.log.fault("stopped: no connection can be accepted any more");
                failed_ = true;
                stopall();
            }
        }
    }

    void stopall()
    {
        io_.stop();
        for (auto &loop : others_)
            loop->stop();
        workers_.stop();
    }

    // Members go in reverse order, and each must outlast what refers to it.
    // A connection's handlers and the workers' jobs hold the connection, and
    // a connection needs the shared parts and the loop of its socket. The
    // accept waiting on the first loop holds a socket made for the next loop
    // in turn, so the first loop goes before the others, and the workers'
    // jobs before any loop.
    Plan plan_;
    TransportLimits limits_;
    Gate gate_;
    ssl::context tls_;
    Shared shared_;
    std::vector<std::unique_ptr<asio::io_context>> others_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_;
    // One event loop per network thread, each running on one thread alone, and
    // a connection stays on one loop: handing handlers between threads of one
    // loop cost a third more processor time per connection.
    asio::io_context io_{1};
    size_t next_ = 0;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    bool waiting_ = false; // an accept or the pause before one is pending (first loop only)
    bool failed_ = false;  // read once the loops have ended
    asio::thread_pool workers_;
};

HttpsServer::HttpsServer(ChatService &service, const TransportLimits &limits)
    : impl_(std::make_unique<Impl>(service, limits))
{
}

HttpsServer::~HttpsServer()
{
    stop();
    impl_->workers_.join();
}

bool HttpsServer::usecertificate(const std::string &certfile, const std::string &keyfile, std::string &error)
{
    auto &tls = impl_->tls_;
    try {
        tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        tls.use_certificate_chain_file(certfile);
        tls.use_private_key_file(keyfile, ssl::context::pem);
    } catch (const boost::system::system_error &e) {
        error = e.what();
        return false;
    }
    if (SSL_CTX_check_private_key(tls.native_handle()) != 1) {
        error = "the key does not belong to the certificate";
        return false;
    }
    // Thousands of connections that wait keep no TLS buffers.
    SSL_CTX_set_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    return true;
}

int HttpsServer::bind(const std::string &host, int port)
{
    error_code ec;
    tcp::resolver resolver(impl_->io_);
    const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec)
        return -1;
    for (const auto &entry : endpoints) {
        auto &acceptor = impl_->acceptor_;
        error_code e;
        acceptor.open(entry.endpoint().protocol(), e);
        if (e)
            continue;
        acceptor.set_option(tcp::acceptor::reuse_address(true), e);
        acceptor.bind(entry.endpoint(), e);
        if (!e)
            acceptor.listen(asio::socket_base::max_listen_connections, e);
        if (!e)
            return acceptor.local_endpoint().port();
        acceptor.close(e);
    }
    return -1;
}

bool HttpsServer::run()
{
    impl_->accept();
    std::vector<std::thread> threads;
    try {
        for (auto &loop : impl_->others_)
            threads.emplace_back([this, &loop] { impl_->runloop(*loop); });
    } catch (const std::system_error &) {
        // No thread may be left joinable when the start fails.
        impl_->stopall();
        for (auto &t : threads)
            t.join();
        throw;
    }
    impl_->runloop(impl_->io_);
    for (auto &t : threads)
        t.join();
    return !impl_->failed_;
}

void HttpsServer::stop()
{
    impl_->stopall();
}
