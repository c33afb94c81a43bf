/*
 * Records refused peers in a list, oldest first, with a map from name to list position for lookup
 * and removal; list, map and byte total change together.
 */
#include "RefusedPeers.h"

namespace Wexa::Net::detail {

bool RefusedPeers::full(std::size_t adding) const
{
    // With the default bounds, 16000 bytes held and a 400-byte name make 16400 > 16384: full,
    // however few the names.
    return m_index.size() >= m_bounds.count || m_bytes + adding > m_bounds.bytes;
}

bool RefusedPeers::firstRefusal(const std::string& peer, const Holds& holds)
{
    if (m_index.count(peer) != 0) {
        return false;
    }
    for (auto it = m_order.begin(); it != m_order.end() && full(peer.size());) {
        if (holds(*it)) {
            ++it;
            continue;
        }
        // Both lines read the name, so they precede the list erase that destroys it.
        m_bytes -= it->size();
        m_index.erase(*it);
        it = m_order.erase(it);
    }
    if (full(peer.size())) {
        return false;
    }
    m_order.push_back(peer);
    m_index.emplace(peer, std::prev(m_order.end()));
    m_bytes += peer.size();
    return true;
}

void RefusedPeers::placed(const std::string& peer)
{
    const auto found = m_index.find(peer);
    if (found == m_index.end()) {
        return;
    }
    m_bytes -= peer.size();
    m_order.erase(found->second);
    m_index.erase(found);
}

} // namespace Wexa::Net::detail
