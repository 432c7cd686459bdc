/*
 * Counts open connections overall and per address, and chooses which to close when full. Each Slot
 * is kept by id in slots_, and those that may be closed sit in candidates_ ordered by last step,
 * then id; every phase change goes through setstep so that key stays current. A slot asked to
 * close leaves candidates_ and counts in leaving_ until spared or leave. Every public call takes
 * mutex_, and victims are returned to the caller: nothing here calls evict.
 */
#include "gate.h"

namespace {

// The pace room-making measures bodies against when no minimum rate is set.
constexpr uint64_t referencerate = 1024;

} // namespace

Gate::Gate(const TransportLimits &limits, size_t capacity) : limits_(limits), capacity_(capacity) {}

uint64_t Gate::pace() const
{
    return limits_.minrate > 0 ? limits_.minrate : referencerate;
}

bool Gate::movingwell(const Slot &slot, Clock::time_point now) const
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - slot.since).count();
    // Example: with no minimum rate the pace is 1024, so after 2000 ms a body is moving well from
    // 4*1024*2 = 8192 bytes on; ms is at least 1, so even a body just begun needs 5 bytes.
    return slot.moved * 1000 >= wellabove * pace() * static_cast<uint64_t>(std::max<int64_t>(ms, 1));
}

Gate::Admission Gate::enter(const Address &peer, std::weak_ptr<GateMember> member, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Admission admission;
    const auto mine = peraddress_.find(peer);
    // The per-address limit is checked before making room, so a refused peer evicts no one.
    if (limits_.maxperaddress > 0 && mine != peraddress_.end() && mine->second >= limits_.maxperaddress) {
        admission.refusal = Refusal::peraddress;
        return admission;
    }
    if (!makeroom(1, now, admission.evicted)) {
        admission.refusal = Refusal::full;
        return admission;
    }
    // Ids start at 1 and grow, ordering slots whose steps are equal in candidates_.
    auto slot = std::make_shared<Slot>(++serial_, peer);
    slot->member = std::move(member);
    slot->step = now;
    slots_.emplace(slot->id, slot);
    candidates_.emplace(slot->step, slot->id);
    ++peraddress_[peer];
    admission.slot = std::move(slot);
    return admission;
}

bool Gate::makeroom(size_t wanted, Clock::time_point now, std::vector<Victim> &evicted)
{
    // Example: capacity 100, 100 open, none leaving: 100 - 0 + 1 > 100, so one victim is chosen
    // and leaving_ becomes 1, which ends the loop.
    while (slots_.size() - leaving_ + wanted > capacity_) {
        auto it = candidates_.begin();
        // A body on its way at a good pace is passed over; few are ever this old.
        while (it != candidates_.end()) {
            const Slot &s = *slots_.at(it->second);
            // Only leading bodies that move well are passed over; the first other candidate is
            // taken.
            if (s.phase != Phase::body || !movingwell(s, now))
                break;
            ++it;
        }
        if (it == candidates_.end())
            return false;
        Slot &victim = *slots_.at(it->second);
        candidates_.erase(it);
        victim.evicting = true;
        ++leaving_;
        // The member may already be gone, giving an empty pointer.
        evicted.push_back({victim.member.lock(), victim.peer});
    }
    return true;
}

void Gate::setstep(Slot &slot, Phase phase, Clock::time_point now)
{
    // The old key must be erased before the step changes, or the set would keep a stale entry.
    if (candidate(slot))
        candidates_.erase({slot.step, slot.id});
    slot.phase = phase;
    slot.step = now;
    if (candidate(slot))
        candidates_.emplace(slot.step, slot.id);
}

void Gate::begun(Slot &slot, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    setstep(slot, Phase::handshake, now);
}

void Gate::handshaken(Slot &slot, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    setstep(slot, Phase::head, now);
}

void Gate::bodybegun(Slot &slot, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    slot.since = now;
    slot.moved = 0;
    setstep(slot, Phase::body, now);
}

void Gate::moved(Slot &slot, uint64_t total, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    slot.moved = total;
    // Only a body on pace has taken a step: one that creeps stays as old as
    // its last good moment.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - slot.since).count();
    // Example: with pace 1024 and 3000 ms since the body began, total must reach 3072 bytes for
    // the step to move to now; at 0 ms any total counts as on pace.
    if (total * 1000 >= pace() * static_cast<uint64_t>(std::max<int64_t>(ms, 0)))
        setstep(slot, Phase::body, now);
}

void Gate::answering(Slot &slot)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The step stays as it was; an answering slot is no candidate anyway.
    setstep(slot, Phase::answering, slot.step);
}

void Gate::replied(Slot &slot, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    setstep(slot, Phase::closing, now);
}

std::vector<Gate::Victim> Gate::spared(Slot &slot, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Victim> evicted;
    // A slot no longer asked to close, or already gone, changes nothing.
    if (!slot.evicting || slots_.count(slot.id) == 0)
        return evicted;
    slot.evicting = false;
    --leaving_;
    if (candidate(slot))
        candidates_.emplace(slot.step, slot.id);
    // Room still owed that no one can give is given by the next admission.
    makeroom(0, now, evicted);
    return evicted;
}

void Gate::leave(const Slot &slot)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A slot already removed is ignored, so leave may be called twice.
    if (slots_.erase(slot.id) == 0)
        return;
    // Evicting and answering slots are not in candidates_, so only the others are erased from it.
    if (slot.evicting)
        --leaving_;
    else if (slot.phase != Phase::answering)
        candidates_.erase({slot.step, slot.id});
    const auto it = peraddress_.find(slot.peer);
    if (it != peraddress_.end() && --it->second == 0)
        peraddress_.erase(it);
}
