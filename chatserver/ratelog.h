#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

// The server's log, written to stderr. What clients cause (refusals, closes
// to make room, failed requests) cannot grow it at will: each such line is
// written at most once per client address and minute, with the count of the
// same line left out since, and at most a fixed number of such lines in any
// minute, so that a crowd spread over many addresses cannot grow it either;
// how many lines that limit left out is written when their minute is over.
// What the server itself fails at is never held back by what clients cause:
// each such line, or the count of its events held back, is written at most
// once a minute, and that count when the minute is over. Lines are the server's own
// words; what is not printable ASCII is replaced and a long line is cut,
// whatever is passed.
class RateLog {
public:
    using Clock = std::chrono::steady_clock;
    // The time comes only from the callers: no thread writes the count of
    // left-out lines on its own, due() does.
    struct ManualTime {};

    explicit RateLog(std::FILE *out = stderr);
    RateLog(std::FILE *out, ManualTime);
    ~RateLog();
    RateLog(const RateLog &) = delete;
    RateLog &operator=(const RateLog &) = delete;

    // A line a client caused: "chatserver: <what> <peer> (N more since the last such line)".
    void note(const boost::asio::ip::address &peer, const std::string &what)
    {
        note(peer, what, Clock::now());
    }
    void note(const boost::asio::ip::address &peer, const std::string &what, Clock::time_point now);

    // A failure of the server's own (database, disk, an event loop's
    // exception): "chatserver: <what> (0 more since the last such line)";
    // the events held back within the minute that follows are written as
    // "chatserver: <what>: N more in the S s since the last such line" when it
    // is over, and that line begins the next minute.
    void fault(const std::string &what) { fault(what, Clock::now()); }
    void fault(const std::string &what, Clock::time_point now);

    // Writes the count of the lines left out once the minute that began with
    // the first of them is over, and the count of each fault line held back
    // once its minute is over.
    void due(Clock::time_point now);

private:
    struct Entry {
        Clock::time_point at; // written, or for a line held back its last event
        size_t leftout = 0;   // events since the last line written
        uint64_t heldin = 0;  // over the overall limit: the count it is among; 0: none
    };
    using Faults = std::map<std::string, Entry>;
    void writeleftout(Clock::time_point now);
    void writeheldfault(Faults::iterator fault, Clock::time_point now);
    void duelocked(Clock::time_point now);
    void ontime();

    std::FILE *const out_;
    const bool manual_;
    std::mutex mutex_;
    std::map<std::pair<boost::asio::ip::address, std::string>, Entry> last_;
    Faults faults_;
    // Fault lines with events held back, by the end of their minute.
    std::multimap<Clock::time_point, Faults::iterator> faultsdue_;
    std::deque<Clock::time_point> written_; // client lines written in the last minute
    Clock::time_point heldsince_{};         // when the first line left out since the last count was
    size_t held_ = 0;                       // lines left out since heldsince_
    uint64_t count_ = 1;                    // the count they go into; one more each time it is written
    Clock::time_point latest_{};            // the latest time a caller gave
    Clock::time_point swept_{};             // when client lines older than a minute were last forgotten
    Clock::time_point faultsswept_{};       // when fault lines older than a minute were last forgotten
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread writer_; // writes the counts when their minute is over
};
