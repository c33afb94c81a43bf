#ifndef SFW_REGISTRY_SEARCHBUDGET_H
#define SFW_REGISTRY_SEARCHBUDGET_H

// The searches through discovery that requests for unknown names start:
// each sends four finds on every link within 700 ms, so a peer asking for
// name after name would have the registry flood the network and fill the
// discovery's list. At most `total` searches are under way (started within
// the last `lifetime`), a peer at most `perPeer` of them; past either the
// request is turned away and may come again. A refused peer is told in the
// log once until it may search again (the notes of refused peers bounded:
// the oldest of one with no search under way goes first).
//
// Lock: one mutex, held only while counting.

#include "sfw/util/RefusedPeers.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Wexa {
namespace ServiceRegistry {

class SearchBudget {
public:
    using Clock = std::chrono::steady_clock;

    SearchBudget(std::size_t total, std::size_t perPeer, Clock::duration lifetime);

    // True when `peer` may start a search now (it is counted).
    bool admit(const std::string& peer, Clock::time_point now = Clock::now());
    // The refused peers noted (told once).
    std::size_t refusedPeerCount() const;

private:
    void expireLocked(Clock::time_point now);

    const std::size_t m_total;
    const std::size_t m_perPeer;
    const Clock::duration m_lifetime;
    mutable std::mutex m_mutex;
    std::deque<std::pair<Clock::time_point, std::string>> m_started; // oldest first
    std::map<std::string, std::size_t> m_perPeerCount;
    Util::RefusedPeers m_refused;
};

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
