#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ChatService;

// How long a connection may take and how many may be open.
struct TransportLimits {
    // From the connection's start to the end of its request head, TLS
    // handshake included: a client that trickles bytes gains nothing.
    std::chrono::milliseconds headdeadline{10000};
    // Longest pause while a body arrives or a reply leaves.
    std::chrono::milliseconds idle{20000};
    // A body or a reply that, after the grace time, moves slower than this on
    // average is closed: its whole time is bounded by its length.
    uint64_t minrate = 1024; // bytes per second; 0: no such bound
    std::chrono::milliseconds rategrace{10000};
    // Open connections at most (fewer when the process may not open enough
    // descriptors). A newcomer to a full server is let in by closing the
    // connection whose last step is oldest, of those not being answered and
    // not sending a body well above the minimum rate.
    size_t maxconnections = 4096;
    // 0: none. Otherwise a connection beyond it from one address is refused.
    size_t maxperaddress = 0;
    // Threads that accept, do the TLS handshakes and move bytes; 0: one per core.
    size_t threads = 0;
};

// HTTPS in front of the chat endpoints. Connections are served by a small
// event loop that only moves bytes; each request's endpoint work runs on a
// pool of threads, so neither a slow client nor a slow request holds up others.
class HttpsServer {
public:
    // Throws when the descriptor limit cannot carry the network threads asked
    // for, or when a thread's event loop cannot be made.
    HttpsServer(ChatService &service, const TransportLimits &limits);
    ~HttpsServer();
    HttpsServer(const HttpsServer &) = delete;
    HttpsServer &operator=(const HttpsServer &) = delete;

    // False with a message when the certificate and key cannot be used.
    bool usecertificate(const std::string &certfile, const std::string &keyfile, std::string &error);
    // Binds to host and port (0: any free one); answers the port, or -1.
    int bind(const std::string &host, int port);
    // Serves until stop(); stop() may be called from any thread. False when
    // the server stopped on its own, because it could accept no more.
    bool run();
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
