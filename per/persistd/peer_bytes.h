#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "configuration_helper/receive_budget.h"
#include "peer_places.h"

namespace persistency {

// The text of the requests being read and served on one process's
// connections, bounded in all by `share` bytes: one process cannot make the
// daemon hold a request's largest size on every connection at once. A
// request that does not fit waits, unread in its socket, until the
// process's earlier ones are done; a request alone always fits. Other
// processes are never held back. Thread-safe.
class Peer_bytes {
public:
    explicit Peer_bytes(std::uint64_t share);

    // The budget of one connection of `peer`; it may outlive this object.
    std::shared_ptr<configuration_helper::Receive_budget> budget_of(const Peer& peer);
    std::uint64_t held(const Peer& peer) const;
    // Requests waiting for room now, of every peer.
    std::size_t waiting() const;

    const std::uint64_t share;

private:
    struct Table {
        std::mutex mutex;
        // Woken whenever bytes are given back or a connection is shut down.
        std::condition_variable changed;
        // Only peers that hold bytes.
        std::map<Peer, std::uint64_t> held;
        std::size_t waiting = 0;
    };
    class Budget;

    const std::shared_ptr<Table> table;
};

} // namespace persistency
