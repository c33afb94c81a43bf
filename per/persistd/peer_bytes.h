#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
// request alone (its user holding nothing) always fits. Other users are
// never held back. Thread-safe.
class Peer_bytes {
public:
    Peer_bytes(std::uint64_t per_process, std::uint64_t per_user);

    // The budget of one connection of `peer`; it may outlive this object.
    std::shared_ptr<configuration_helper::Receive_budget> budget_of(const oz::plk::peers::Peer& peer);
    std::uint64_t held(const oz::plk::peers::Peer& peer) const;
    std::uint64_t held_by_user(uid_t uid) const;
    // Requests waiting for room now, of every peer.
    std::size_t waiting() const;

    const std::uint64_t per_process;
    const std::uint64_t per_user;

private:
    struct Table {
        std::mutex mutex;
        // Woken whenever bytes are given back or a connection is shut down.
        std::condition_variable changed;
        // Only processes and users that hold bytes.
        std::map<oz::plk::peers::Peer, std::uint64_t> held;
        std::map<uid_t, std::uint64_t> held_by_user;
        std::size_t waiting = 0;
    };
    class Budget;

    const std::shared_ptr<Table> table;
};

} // namespace persistency
