#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include <sys/types.h>

#include "configuration_helper/receive_budget.h"
#include "oz/plk/peers/peer.h"

namespace persistency {

// The text of the requests being read and served on one process's
// connections, bounded in all by `per_process` bytes, and on all connections
// of one user's processes by `per_user`: neither one process nor a user's
// many processes can make the daemon hold a request's largest size on
// every connection at once. A request that does not fit waits, unread in
// its socket, until earlier ones of its process or user are done; a
// request alone (its user holding nothing) always fits, and so does one no
// larger than `small` bytes, whatever its user holds: a connection has one
// request at a time, so these cost at most `small` per connection beyond
// the bounds, and processes that hold their user's budget with texts they
// announce and hold back, again and again as each ends at its deadline,
// never hold their user's other processes' ordinary requests (a bound on
// bytes alone is always filled again by one more such process). Other
// users are never held back.
//
// Room that comes is given by the one that gives bytes back, to the waiting
// requests that fit now, the one whose process holds the fewest bytes
// first, then the one whose process was given room longest ago (or never),
// then the earliest; each is woken alone. So a process whose requests keep
// their share held (announced texts that come late, one after another) does
// not take the room its user's other processes wait for: the next room goes
// to them. A wait whose connection is shut down, or whose peer went, ends
// at once, or within `check_period`. Thread-safe.
class Peer_bytes {
public:
    static constexpr std::chrono::milliseconds check_period{100};

    Peer_bytes(std::uint64_t per_process, std::uint64_t per_user, std::uint32_t small = 0);

    // The budget of one connection of `peer`; it may outlive this object.
    std::shared_ptr<configuration_helper::Receive_budget> budget_of(const oz::plk::peers::Peer& peer);
    std::uint64_t held(const oz::plk::peers::Peer& peer) const;
    std::uint64_t held_by_user(uid_t uid) const;
    // Requests waiting for room now, of every peer.
    std::size_t waiting() const;

    const std::uint64_t per_process;
    const std::uint64_t per_user;
    const std::uint32_t small;

private:
    struct Waiter;
    struct Process {
        std::uint64_t held = 0;
        // The grant it last had; 0: none since it last held nothing.
        std::uint64_t last_grant = 0;
        std::size_t waiting = 0;
    };
    struct Table {
        Table(std::uint64_t per_process_, std::uint64_t per_user_, std::uint32_t small_)
            : per_process(per_process_), per_user(per_user_), small(small_)
        {}
        const std::uint64_t per_process;
        const std::uint64_t per_user;
        const std::uint32_t small;
        std::mutex mutex;
        // Only processes that hold bytes or wait, and users that hold bytes.
        std::map<oz::plk::peers::Peer, Process> processes;
        std::map<uid_t, std::uint64_t> held_by_user;
        std::list<Waiter*> line;
        std::uint64_t grants = 0;
        std::uint64_t arrivals = 0;
    };
    class Budget;

    const std::shared_ptr<Table> table;
};

} // namespace persistency
