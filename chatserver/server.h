#pragma once

#include <chrono>
#include <cstddef>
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
    // Beyond these a new connection is closed as soon as it is accepted.
    size_t maxconnections = 512;
    size_t maxperaddress = 64;
};

// HTTPS in front of the chat endpoints. Connections are served by a small
// event loop that only moves bytes; each request's endpoint work runs on a
// pool of threads, so neither a slow client nor a slow request holds up others.
class HttpsServer {
public:
    HttpsServer(ChatService &service, const TransportLimits &limits);
    ~HttpsServer();
    HttpsServer(const HttpsServer &) = delete;
    HttpsServer &operator=(const HttpsServer &) = delete;

    // False with a message when the certificate and key cannot be used.
    bool usecertificate(const std::string &certfile, const std::string &keyfile, std::string &error);
    // Binds to host and port (0: any free one); answers the port, or -1.
    int bind(const std::string &host, int port);
    // Serves until stop(); stop() may be called from any thread.
    void run();
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
