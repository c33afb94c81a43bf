#pragma once

// What a Peer_table and its places share: the counts, the places of each
// user and the processes' told failures, all under one mutex.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "oz/plk/peers/peer_table.h"

namespace oz::plk::peers::detail {

using Probe = std::shared_ptr<const std::function<bool()>>;

struct Slot {
    // Counted for its process, its user and in all; or no longer, until its
    // owner gives it back: handed to a newcomer (its closer runs), or found
    // ended by its probe (its owner finishes it).
    enum class Standing : std::uint8_t { counted, handed_over, ended };

    explicit Slot(const Peer& holder, std::uint64_t now) : peer(holder), active(now) {}
    const Peer peer;
    // The table's tick of its last activity: the lowest is the longest idle.
    std::atomic<std::uint64_t> active;
    std::atomic<bool> in_use{false};
    // Written under the mutex; read without it by its own place.
    std::atomic<Standing> standing{Standing::counted};
    // Under the mutex.
    std::function<void()> closer;
    // Under the mutex; copied out to be asked outside it.
    Probe probe;
    std::list<Slot>::iterator self;

    bool counted() const { return standing.load() == Standing::counted; }
};

struct User {
    // Places counted; `slots` also holds those handed over or found ended
    // and not yet gone.
    std::size_t held = 0;
    std::list<Slot> slots;
    // Places found ended and not given back yet.
    std::size_t ended = 0;
    bool told_full = false;
    bool told_all_full = false;
    // One of its places was handed over to another user's process, or to
    // another process of its own, since it last held none.
    bool told_evicted = false;
    bool told_moved = false;
};

struct Process {
    std::size_t held = 0;
    std::size_t slots = 0;
    std::size_t ended = 0;
    // A bit per failure kind told, and whether its share's refusal was.
    std::uint32_t told = 0;
    bool told_full = false;
    bool remembered() const { return told != 0 || told_full; }
};

struct Table_state {
    std::uint64_t tick() { return clock.fetch_add(1, std::memory_order_relaxed); }
    // Forgets the oldest processes without places beyond the bound.
    void trim_remembered();

    std::mutex mutex;
    Limits limits;
    std::function<void(const Peer&)> peer_gone;
    std::atomic<std::uint64_t> clock{1};
    std::size_t held = 0;
    std::size_t ended = 0;
    bool told_all_full = false;
    std::map<uid_t, User> users;
    // Processes with slots, and those remembered without (in `remembered`,
    // oldest first).
    std::map<Peer, Process> processes;
    std::deque<Peer> remembered;
};

// Gives a slot back; true when its process gave its last one.
bool give_back(Table_state& state, Slot& slot);

} // namespace oz::plk::peers::detail
