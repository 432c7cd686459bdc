#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// The log of what clients caused (refusals, closes to make room, failed
// requests), written to stderr so that no client can grow it at will: each
// line is written at most once per client address and minute, with the count
// of the same line left out since, and at most a fixed number of lines a
// minute in all, so that a crowd spread over many addresses cannot grow it
// either. Lines are the server's own words; what is not printable ASCII is
// replaced and a long line is cut, whatever is passed.
class RateLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLog(std::FILE *out = stderr) : out_(out) {}

    // Writes "chatserver: <what> <peer> (N more since the last such line)".
    void note(const boost::asio::ip::address &peer, const std::string &what)
    {
        note(peer, what, Clock::now());
    }
    void note(const boost::asio::ip::address &peer, const std::string &what, Clock::time_point now);

private:
    struct Entry {
        Clock::time_point at;
        size_t leftout = 0;
    };
    std::FILE *const out_;
    std::mutex mutex_;
    std::map<std::pair<boost::asio::ip::address, std::string>, Entry> last_;
    Clock::time_point window_{};
    size_t written_ = 0; // lines written since window_
    size_t dropped_ = 0; // lines over the overall limit since window_
};
