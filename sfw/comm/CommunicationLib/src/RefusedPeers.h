#pragma once

// The peers a server has told that they were refused, so that each is said
// once until it has a place again. Bounded in count and in bytes: a peer
// with many addresses (an IPv6 prefix) would otherwise grow it for ever.
// When it is full, the peers that hold no place go first, oldest first;
// one that holds a place (a live connection, a websocket) is never
// forgotten for a newcomer. A newcomer that finds no room is not recorded
// and its refusal is said as for one told already.
//
// Not locked: its owner's lock or thread guards it.

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <string>

namespace Wexa::Net::detail {

struct RefusedPeersBounds {
    std::size_t count = 256;
    std::size_t bytes = 16384;  // of the peers' names
};

class RefusedPeers {
public:
    using Bounds = RefusedPeersBounds;
    using Holds = std::function<bool(const std::string& peer)>;

    explicit RefusedPeers(const Bounds& bounds = Bounds()) : m_bounds(bounds) {}

    // True: `peer` is refused for the first time since it last had a place
    // (say it). `holds` tells whether a recorded peer holds a place now.
    bool firstRefusal(const std::string& peer, const Holds& holds);
    // `peer` has a place again.
    void placed(const std::string& peer);

    std::size_t count() const { return m_index.size(); }
    std::size_t bytes() const { return m_bytes; }

private:
    bool full(std::size_t adding) const;

    const Bounds m_bounds;
    std::list<std::string> m_order;  // oldest first
    std::map<std::string, std::list<std::string>::iterator> m_index;
    std::size_t m_bytes = 0;
};

} // namespace Wexa::Net::detail
