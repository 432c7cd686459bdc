#include "server.h"

#include "endpoints.h"
#include "requestreader.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int networkthreads = 2;
constexpr int workerthreads = 8;
// Longest wait for the close_notify to leave.
constexpr std::chrono::seconds closinggrace{5};
// After the process ran out of descriptors, accepting waits this long.
constexpr std::chrono::milliseconds acceptpause{100};

// Open connections, overall and per client address.
class Gate {
public:
    explicit Gate(const TransportLimits &limits) : limits_(limits) {}
    bool enter(const asio::ip::address &peer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t &mine = byaddress_[peer];
        if (open_ >= limits_.maxconnections || mine >= limits_.maxperaddress) {
            if (mine == 0)
                byaddress_.erase(peer);
            return false;
        }
        ++mine;
        ++open_;
        return true;
    }
    void leave(const asio::ip::address &peer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = byaddress_.find(peer);
        if (it != byaddress_.end() && --it->second == 0)
            byaddress_.erase(it);
        --open_;
    }

private:
    const TransportLimits &limits_;
    std::mutex mutex_;
    std::map<asio::ip::address, size_t> byaddress_;
    size_t open_ = 0;
};

// What every connection shares.
struct Shared {
    ChatService &service;
    const TransportLimits &limits;
    Gate &gate;
    ssl::context &tls;
    asio::thread_pool &workers;
};

// One client connection, one request. All its handlers run on its strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, asio::ip::address peer, Shared &shared)
        : shared_(shared), peer_(std::move(peer)), stream_(std::move(socket), shared.tls),
          timer_(stream_.get_executor()), reader_(shared.service)
    {
    }
    ~Connection() { shared_.gate.leave(peer_); }

    void start()
    {
        // One deadline for the handshake and the whole head, however the bytes trickle.
        arm(shared_.limits.headdeadline);
        stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](const error_code &ec) {
            if (ec)
                return self->close();
            self->readmore();
        });
    }

private:
    // Closes the connection when the timer runs out first. The timer holds the
    // connection weakly: what keeps it alive is its pending work.
    void arm(std::chrono::milliseconds timeout)
    {
        timer_.expires_after(timeout);
        timer_.async_wait([weak = weak_from_this()](const error_code &ec) {
            if (ec)
                return;
            if (auto self = weak.lock())
                self->close();
        });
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
            arm(shared_.limits.idle);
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
        asio::post(shared_.workers, [self = shared_from_this()] {
            HttpResponse res = self->reader_.reply();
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
        arm(shared_.limits.idle);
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
        if (n <= 0)
            return close();
        sent_ += static_cast<uint64_t>(n);
        arm(shared_.limits.idle);
        write(asio::buffer(chunk_.data(), static_cast<size_t>(n)), &Connection::sendfile);
    }

    // Sends close_notify and hangs up without waiting for the client's: some
    // clients (Qt among them) never answer it and wait for the connection to end.
    void finish()
    {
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
    const asio::ip::address peer_;
    ssl::stream<tcp::socket> stream_;
    asio::steady_timer timer_;
    RequestReader reader_;
    std::array<char, 65536> chunk_;
    std::string pending_; // received bytes the reader has not used yet (within the head limit)
    HttpResponse response_;
    std::string out_;
    uint64_t sent_ = 0;
};

} // namespace

class HttpsServer::Impl {
public:
    Impl(ChatService &service, const TransportLimits &limits)
        : limits_(limits), gate_(limits_), tls_(ssl::context::tls_server), acceptor_(io_), pause_(io_),
          workers_(workerthreads), shared_{service, limits_, gate_, tls_, workers_}
    {
    }

    void accept()
    {
        acceptor_.async_accept(asio::make_strand(io_), [this](const error_code &ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                return;
            if (ec) {
                // Out of descriptors: the waiting connections stay in the
                // backlog until some close.
                if (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS ||
                    ec.value() == ENOMEM) {
                    pause_.expires_after(acceptpause);
                    pause_.async_wait([this](const error_code &e) {
                        if (!e)
                            accept();
                    });
                    return;
                }
                return accept();
            }
            error_code e;
            const tcp::endpoint peer = socket.remote_endpoint(e);
            // Refused at once: waiting in a queue would only let them pile up.
            if (!e && gate_.enter(peer.address())) {
                socket.set_option(tcp::no_delay(true), e);
                std::make_shared<Connection>(std::move(socket), peer.address(), shared_)->start();
            }
            accept();
        });
    }

    TransportLimits limits_;
    Gate gate_;
    ssl::context tls_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    asio::thread_pool workers_;
    Shared shared_;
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

void HttpsServer::run()
{
    impl_->accept();
    std::vector<std::thread> threads;
    for (int i = 1; i < networkthreads; ++i)
        threads.emplace_back([this] { impl_->io_.run(); });
    impl_->io_.run();
    for (auto &t : threads)
        t.join();
}

void HttpsServer::stop()
{
    impl_->io_.stop();
    impl_->workers_.stop();
}
