#include "ratelog.h"

#include <cstdio>

namespace {

constexpr size_t maxline = 200;
constexpr auto period = std::chrono::minutes(1);
// Beyond this many remembered lines, those older than the period are forgotten.
constexpr size_t remembered = 4096;
// Lines a period in all, whatever the number of addresses.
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

void RateLog::note(const boost::asio::ip::address &peer, const std::string &what, Clock::time_point now)
{
    const std::string line = printable(what);
    std::lock_guard lock(mutex_);
    auto [entry, fresh] = last_.try_emplace({peer, line});
    if (!fresh && now - entry->second.at < period) {
        ++entry->second.leftout;
        return;
    }
    if (now - window_ >= period) {
        if (dropped_ > 0)
            std::fprintf(out_, "chatserver: %zu lines left out in the last minute, over the log's limit\n",
                         dropped_);
        window_ = now;
        written_ = 0;
        dropped_ = 0;
    }
    if (written_ >= overall) {
        // A new line is forgotten, so that it comes again once the log has room.
        if (fresh)
            last_.erase(entry);
        else
            ++entry->second.leftout;
        ++dropped_;
        return;
    }
    ++written_;
    std::fprintf(out_, "chatserver: %s %s (%zu more since the last such line)\n", line.c_str(),
                 peer.to_string().c_str(), entry->second.leftout);
    entry->second = {now, 0};
    if (last_.size() > remembered)
        std::erase_if(last_, [&](const auto &e) { return now - e.second.at >= period; });
}
