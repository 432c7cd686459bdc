#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// The log of what clients caused (refusals, closes to make room, failed
// requests), written to stderr so that no client can grow it at will: each
// line is written at most once per client address and minute, with the count
// of the same line left out since. Lines are the server's own words; what is
// not printable ASCII is replaced and a long line is cut, whatever is passed.
class RateLog {
public:
    // Writes "chatserver: <what> <peer> (N more since the last such line)".
    void note(const boost::asio::ip::address &peer, const std::string &what);

private:
    struct Entry {
        std::chrono::steady_clock::time_point at;
        size_t leftout = 0;
    };
    std::mutex mutex_;
    std::map<std::pair<boost::asio::ip::address, std::string>, Entry> last_;
};
