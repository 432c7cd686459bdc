#include "ratelog.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr size_t maxline = 200;
constexpr auto period = std::chrono::minutes(1);
// Beyond this many remembered lines of a kind, those older than the period
// are forgotten, at most once a second.
constexpr size_t remembered = 4096;
// Never more than this many client lines, nor this many fault lines, are remembered.
constexpr size_t mostremembered = 16384;
// Lines clients caused in any period, whatever the number of addresses.
constexpr size_t overall = 120;

std::string printable(const std::string &text)
{
    std::string out = text.substr(0, maxline);
    for (char &c : out)
        if (const auto u = static_cast<unsigned char>(c); u < 0x20 || u > 0x7e)
            c = '?';
    return out;
}

} // namespace

RateLog::RateLog(std::FILE *out) : out_(out), manual_(false), writer_([this] { ontime(); }) {}

RateLog::RateLog(std::FILE *out, ManualTime) : out_(out), manual_(true) {}

RateLog::~RateLog()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable())
        writer_.join();
    // A count not yet due is not lost with the server.
    std::lock_guard lock(mutex_);
    const Clock::time_point now = manual_ ? latest_ : Clock::now();
    if (held_ > 0)
        writeleftout(now);
    for (const auto &[due, fault] : faultsdue_)
        writeheldfault(fault, now);
}

void RateLog::ontime()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::optional<Clock::time_point> next;
        if (held_ > 0)
            next = heldsince_ + period;
        if (!faultsdue_.empty())
            next = std::min(next.value_or(Clock::time_point::max()), faultsdue_.begin()->first);
        if (next)
            wake_.wait_until(lock, *next);
        else
            wake_.wait(lock);
        duelocked(Clock::now());
    }
}

void RateLog::writeleftout(Clock::time_point now)
{
    const auto span = std::chrono::round<std::chrono::seconds>(now - heldsince_).count();
    std::fprintf(out_, "chatserver: %zu lines left out over the log's limit in the last %lld s\n", held_,
                 static_cast<long long>(span));
    held_ = 0;
    ++count_;
}

void RateLog::writeheldfault(Faults::iterator fault, Clock::time_point now)
{
    Entry &e = fault->second;
    const auto span = std::chrono::round<std::chrono::seconds>(now - e.at).count();
    std::fprintf(out_, "chatserver: %s: %zu more in the %lld s since the last such line\n",
                 fault->first.c_str(), e.leftout, static_cast<long long>(span));
    e = {now, 0, 0};
}

void RateLog::duelocked(Clock::time_point now)
{
    latest_ = std::max(latest_, now);
    if (held_ > 0 && now - heldsince_ >= period)
        writeleftout(now);
    while (!faultsdue_.empty() && faultsdue_.begin()->first <= now) {
        writeheldfault(faultsdue_.begin()->second, now);
        faultsdue_.erase(faultsdue_.begin());
    }
}

void RateLog::due(Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    duelocked(now);
}

void RateLog::note(const boost::asio::ip::address &peer, const std::string &what, Clock::time_point now)
{
    std::pair key{peer, printable(what)};
    std::lock_guard lock(mutex_);
    duelocked(now);
    if (last_.size() > remembered && now - swept_ >= std::chrono::seconds(1)) {
        std::erase_if(last_, [&](const auto &e) { return now - e.second.at >= period; });
        swept_ = now;
    }
    auto entry = last_.find(key);
    if (entry != last_.end() && entry->second.heldin == 0 && now - entry->second.at < period) {
        ++entry->second.leftout;
        return;
    }
    while (!written_.empty() && now - written_.front() >= period)
        written_.pop_front();
    if (written_.size() >= overall) {
        // Counted once in each count of the lines left out, and written once
        // the log has room; beyond what the log remembers, each of its events
        // counts as a line.
        if (entry == last_.end() || entry->second.heldin != count_) {
            if (held_++ == 0) {
                heldsince_ = now;
                wake_.notify_all();
            }
        }
        if (entry == last_.end()) {
            if (last_.size() >= mostremembered)
                return;
            entry = last_.emplace(std::move(key), Entry{}).first;
        }
        entry->second.heldin = count_;
        entry->second.at = now;
        ++entry->second.leftout;
        return;
    }
    written_.push_back(now);
    // A line held back and written now is no longer left out.
    if (entry != last_.end() && entry->second.heldin == count_)
        --held_;
    const size_t leftout = entry == last_.end() ? 0 : entry->second.leftout;
    std::fprintf(out_, "chatserver: %s %s (%zu more since the last such line)\n", key.second.c_str(),
                 peer.to_string().c_str(), leftout);
    last_.insert_or_assign(std::move(key), Entry{now, 0, 0});
}

void RateLog::fault(const std::string &what, Clock::time_point now)
{
    const std::string line = printable(what);
    std::lock_guard lock(mutex_);
    duelocked(now);
    if (faults_.size() > remembered && now - faultsswept_ >= std::chrono::seconds(1)) {
        // A line with events held back stays until its count is written.
        std::erase_if(faults_,
                      [&](const auto &f) { return f.second.leftout == 0 && now - f.second.at >= period; });
        faultsswept_ = now;
    }
    auto entry = faults_.find(line);
    if (entry != faults_.end() && now - entry->second.at < period) {
        if (entry->second.leftout++ == 0) {
            faultsdue_.emplace(entry->second.at + period, entry);
            wake_.notify_all();
        }
        return;
    }
    std::fprintf(out_, "chatserver: %s (0 more since the last such line)\n", line.c_str());
    // Beyond what the log remembers, each event is written.
    if (entry != faults_.end())
        entry->second = {now, 0, 0};
    else if (faults_.size() < mostremembered)
        faults_.emplace(line, Entry{now, 0, 0});
}
