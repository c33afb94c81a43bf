#include "SearchBudget.h"

#include "RequestLog.h"

namespace Wexa {
namespace ServiceRegistry {

SearchBudget::SearchBudget(std::size_t total, std::size_t perPeer, Clock::duration lifetime)
    : m_total(total), m_perPeer(perPeer), m_lifetime(lifetime)
{
}

void SearchBudget::expireLocked(Clock::time_point now)
{
    while (!m_started.empty() && now - m_started.front().first >= m_lifetime) {
        const auto count = m_perPeerCount.find(m_started.front().second);
        if (count != m_perPeerCount.end() && --count->second == 0) {
            m_perPeerCount.erase(count);
        }
        m_started.pop_front();
    }
}

bool SearchBudget::admit(const std::string& peer, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    expireLocked(now);
    const auto count = m_perPeerCount.find(peer);
    const std::size_t ofPeer = count == m_perPeerCount.end() ? 0 : count->second;
    if (m_started.size() >= m_total || ofPeer >= m_perPeer) {
        const auto searching = [this](const std::string& noted) { return m_perPeerCount.count(noted) != 0; };
        if (m_refused.refused(peer, searching)) {
            SRH_WARNING("Search through discovery for " << peer << " refused: " << m_started.size()
                                                        << " under way, " << ofPeer
                                                        << " of them its own (said once until it may search again).");
        }
        return false;
    }
    m_refused.admitted(peer);
    m_started.emplace_back(now, peer);
    ++m_perPeerCount[peer];
    return true;
}

std::size_t SearchBudget::refusedPeerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refused.size();
}

}  // namespace ServiceRegistry
}  // namespace Wexa
