#pragma once

#include "server.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// A connection as the gate sees it.
class GateMember {
public:
    virtual ~GateMember() = default;
    // Asked to close to make room; from any thread. It decides on its own
    // strand: a connection whose request has become whole meanwhile stays
    // open and calls Gate::spared instead.
    virtual void evict() = 0;
};

// Open connections, overall and per client address. When full it makes room
// rather than refusing: the connection that has done least lately goes, so
// that idle and creeping ones are closed before anyone who is being served,
// whatever addresses they come from.
class Gate {
public:
    using Clock = std::chrono::steady_clock;
    using Address = boost::asio::ip::address;

    // Where a connection stands. Its last step is the time it entered its
    // phase, or for a body the last time it was on pace.
    enum class Phase {
        fresh,     // admitted, none of its handshake has arrived
        handshake, // its TLS handshake has begun
        head,      // TLS done, its request head arriving
        body,      // its request body arriving
        answering, // its request is whole and its reply not yet out: never closed for room
        closing,   // its reply is out: closing, or reading away the rest of a refused request
    };

    // What the gate keeps of an open connection; all but the constants under its lock.
    struct Slot {
        Slot(uint64_t serial, Address from) : id(serial), peer(std::move(from)) {}
        const uint64_t id; // grows with each admission
        const Address peer;
        std::weak_ptr<GateMember> member;
        Phase phase = Phase::fresh;
        Clock::time_point step;
        Clock::time_point since; // the body's start
        uint64_t moved = 0;      // body bytes since then
        bool evicting = false;   // asked to close, not yet gone
    };

    // A connection asked to close to make room.
    struct Victim {
        std::shared_ptr<GateMember> member; // empty when it is already on its way out
        Address peer;
    };

    enum class Refusal { none, peraddress, full };
    struct Admission {
        std::shared_ptr<Slot> slot; // empty when refused
        Refusal refusal = Refusal::none;
        std::vector<Victim> evicted;
    };

    Gate(const TransportLimits &limits, size_t capacity);

    Admission enter(const Address &peer, std::weak_ptr<GateMember> member, Clock::time_point now);
    // The first bytes of its TLS handshake arrived.
    void begun(Slot &slot, Clock::time_point now);
    // Its TLS handshake is done.
    void handshaken(Slot &slot, Clock::time_point now);
    // Its request head is whole and a body follows.
    void bodybegun(Slot &slot, Clock::time_point now);
    // `total` bytes of its body have arrived so far.
    void moved(Slot &slot, uint64_t total, Clock::time_point now);
    // Its request is whole.
    void answering(Slot &slot);
    // Its reply has gone out.
    void replied(Slot &slot, Clock::time_point now);
    // It was asked to close but its request became whole first: it stays, and
    // another connection is chosen if room is still owed.
    std::vector<Victim> spared(Slot &slot, Clock::time_point now);
    void leave(const Slot &slot);

private:
    // A body that moves this much faster than the minimum rate is never closed for room.
    static constexpr uint64_t wellabove = 4;

    uint64_t pace() const;
    bool movingwell(const Slot &slot, Clock::time_point now) const;
    bool candidate(const Slot &slot) const { return slot.phase != Phase::answering && !slot.evicting; }
    void setstep(Slot &slot, Phase phase, Clock::time_point now);
    // Asks connections to close until the open ones, less those on their way
    // out, leave room for `wanted` more; false when none is left to ask.
    bool makeroom(size_t wanted, Clock::time_point now, std::vector<Victim> &evicted);

    const TransportLimits &limits_;
    const size_t capacity_;
    std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<Slot>> slots_; // by id
    std::map<Address, size_t> peraddress_;
    // The connections that may be closed for room, by last step, oldest first.
    std::set<std::pair<Clock::time_point, uint64_t>> candidates_;
    size_t leaving_ = 0; // asked to close, still open
    uint64_t serial_ = 0;
};
