#pragma once

#include <QtGlobal>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// A TCP relay on 127.0.0.1 in front of a server, on a thread of its own. A test
// puts it between a program and the chat server to stop the bytes of one
// direction at a chosen point of a transfer: the program then stays in the
// middle of that transfer, whatever the machine's speed, until the test lets
// the bytes go on. It sees only bytes (TLS passes through unopened).
class TcpRelay {
public:
    enum Direction { ToServer, ToClient };

    explicit TcpRelay(quint16 serverport);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    quint16 port() const { return port_; }

    // From the moment one connection has carried `after` bytes in direction
    // `watched`, no connection carries bytes in direction `held` any more,
    // until release(). Where the two are the same, that connection carries
    // exactly `after` bytes that way.
    void holdafter(Direction watched, qint64 after, Direction held);
    // Waits until the hold keeps back bytes that were ready to go; false when
    // none were within timeoutms.
    bool waitheld(int timeoutms);
    void release();

private:
    struct Connection;
    void run();

    quint16 serverport_ = 0;
    quint16 port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    struct Rule {
        bool set = false;
        Direction watched = ToClient;
        qint64 after = 0;
        Direction held = ToClient;
        bool holding = false;  // the watched count has been reached
        bool heldback = false; // bytes were ready in the held direction
    };
    std::mutex mutex_; // guards the two below
    std::condition_variable changed_;
    bool stop_ = false;
    Rule rule_;
};
