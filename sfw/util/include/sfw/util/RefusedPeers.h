#ifndef SFW_UTIL_REFUSEDPEERS_H
#define SFW_UTIL_REFUSEDPEERS_H

// The peers told once that they were turned away, so that a peer that asks
// again and again does not fill the log: it is told again only once it was
// let in and then turned away anew. Many distinct peers turned away would
// grow the record without end, so it keeps at most `bound`: past it the
// note of the peer turned away longest ago that holds nothing of its
// owner's goes first (that stranger is told once more if it comes back),
// and only when every peer noted holds something the oldest note of all.
// What a peer holds in its owner's tables is never touched here.
//
// Not locked: its owner's lock guards it.

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace Wexa {
namespace Util {

class RefusedPeers {
public:
    static constexpr std::size_t defaultBound = 256;

    explicit RefusedPeers(std::size_t bound = defaultBound);

    // `peer` was turned away; true when it is to be told (its first time).
    // `holds(peer)`: whether a peer holds a share of the owner's; asked only
    // when the record is full.
    template <typename Holds>
    bool refused(const std::string& peer, Holds&& holds)
    {
        if (m_notes.count(peer) != 0) {
            return false;
        }
        if (m_order.size() >= m_bound) {
            dropOne(holds);
        }
        m_order.push_back(peer);
        m_notes.emplace(peer, std::prev(m_order.end()));
        return true;
    }
    // `peer` was let in: told again the next time it is turned away.
    void admitted(const std::string& peer);
    // Forgets every note (its owner let go of everything).
    void clear();
    std::size_t size() const { return m_order.size(); }

private:
    template <typename Holds>
    void dropOne(Holds& holds)
    {
        auto victim = m_order.begin();
        for (auto it = m_order.begin(); it != m_order.end(); ++it) {
            if (!holds(*it)) {
                victim = it;
                break;
            }
        }
        m_notes.erase(*victim);
        m_order.erase(victim);
    }

    const std::size_t m_bound;
    std::list<std::string> m_order; // turned away longest ago first
    std::unordered_map<std::string, std::list<std::string>::iterator> m_notes;
};

}  // namespace Util
}  // namespace Wexa

#endif
