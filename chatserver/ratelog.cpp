#include "ratelog.h"

#include <cstdio>

namespace {

constexpr size_t maxline = 200;
constexpr auto period = std::chrono::minutes(1);
// Beyond this many remembered lines, those older than the period are forgotten.
constexpr size_t remembered = 4096;

std::string printable(const std::string &text)
{
    std::string out = text.substr(0, maxline);
    for (char &c : out)
        if (const auto u = static_cast<unsigned char>(c); u < 0x20 || u > 0x7e)
            c = '?';
    return out;
}

} // namespace

void RateLog::note(const boost::asio::ip::address &peer, const std::string &what)
{
    const std::string line = printable(what);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    auto [entry, fresh] = last_.try_emplace({peer, line});
    if (!fresh && now - entry->second.at < period) {
        ++entry->second.leftout;
        return;
    }
    std::fprintf(stderr, "chatserver: %s %s (%zu more since the last such line)\n", line.c_str(),
                 peer.to_string().c_str(), entry->second.leftout);
    entry->second = {now, 0};
    if (last_.size() > remembered)
        std::erase_if(last_, [&](const auto &e) { return now - e.second.at >= period; });
}
