#include "peer_places.h"

#include <utility>

#include "oz/com/utils/peer.h"

namespace oz::com::service::rpc {

Peer_places::Place::Place(std::shared_ptr<Peer_places> places, std::string key, std::string peer)
    : m_places(std::move(places)), m_key(std::move(key)), m_peer(std::move(peer))
{}

Peer_places::Place::~Place() { m_places->give_back(m_key); }

bool Peer_places::Place::first_report(Report what) { return m_places->first_report(m_key, what); }

Peer_places::Peer_places(std::size_t total, std::size_t per_peer) : m_total(total), m_per_peer(per_peer) {}

Peer_places::Admission Peer_places::admit(const oz::com::Identity& identity)
{
    auto peer = oz::com::utils::peer_of(identity);
    Admission admission;
    std::lock_guard lock(m_mutex);
    if (m_held >= m_total) {
        if (!m_told_full) {
            m_told_full = true;
            admission.refusal = "all " + std::to_string(m_total) + " places are taken; refused " + peer.text;
        }
        return admission;
    }
    auto& entry = m_peers[peer.key];
    if (entry.held == 0 && entry.told != 0) {
        --m_told_only;
    }
    if (entry.held >= m_per_peer) {
        if ((entry.told & static_cast<std::uint8_t>(Report::refused)) == 0) {
            entry.told |= static_cast<std::uint8_t>(Report::refused);
            admission.refusal = peer.text + " holds its " + std::to_string(m_per_peer) + " places";
        }
        return admission;
    }
    ++entry.held;
    ++m_held;
    admission.place = std::make_unique<Place>(shared_from_this(), std::move(peer.key), std::move(peer.text));
    return admission;
}

void Peer_places::give_back(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_peers.find(key);
    if (found == m_peers.end()) {
        return;
    }
    --m_held;
    if (--found->second.held == 0) {
        if (found->second.told == 0) {
            m_peers.erase(found);
        } else if (++m_told_only > told_peers_kept) {
            std::erase_if(m_peers, [](const auto& peer) { return peer.second.held == 0; });
            m_told_only = 0;
        }
    }
    if (m_held < m_total) {
        m_told_full = false;
    }
}

bool Peer_places::first_report(const std::string& key, Report what)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_peers.find(key);
    if (found == m_peers.end()) {
        return true;
    }
    const auto bit = static_cast<std::uint8_t>(what);
    const bool first = (found->second.told & bit) == 0;
    found->second.told |= bit;
    return first;
}

} // namespace oz::com::service::rpc
