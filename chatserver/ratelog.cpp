#include "ratelog.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t maxline = 200;
constexpr auto period = std::chrono::minutes(1);
// Beyond this many remembered lines, those older than the period are
// forgotten, at most once a second.
constexpr size_t remembered = 4096;
// Never more than this many client lines are remembered.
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
    if (held_ > 0)
        writeleftout(manual_ ? latest_ : Clock::now());
}

void RateLog::ontime()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (held_ == 0)
            wake_.wait(lock);
        else
            wake_.wait_until(lock, heldsince_ + period);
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

void RateLog::duelocked(Clock::time_point now)
{
    latest_ = std::max(latest_, now);
    if (held_ > 0 && now - heldsince_ >= period)
        writeleftout(now);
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
    auto [entry, fresh] = faults_.try_emplace(line);
    Entry &e = entry->second;
    if (!fresh && now - e.at < period) {
        ++e.leftout;
        return;
    }
    std::fprintf(out_, "chatserver: %s (%zu more since the last such line)\n", line.c_str(), e.leftout);
    e = {now, 0, 0};
    if (faults_.size() > remembered)
        std::erase_if(faults_, [&](const auto &f) { return now - f.second.at >= period; });
}
