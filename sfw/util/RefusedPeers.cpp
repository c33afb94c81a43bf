#include "sfw/util/RefusedPeers.h"

#include <algorithm>

namespace Wexa {
namespace Util {

RefusedPeers::RefusedPeers(std::size_t bound) : m_bound(std::max<std::size_t>(bound, 1)) {}

void RefusedPeers::admitted(const std::string& peer)
{
    const auto note = m_notes.find(peer);
    if (note == m_notes.end()) {
        return;
    }
    m_order.erase(note->second);
    m_notes.erase(note);
}

void RefusedPeers::clear()
{
    m_notes.clear();
    m_order.clear();
}

}  // namespace Util
}  // namespace Wexa
