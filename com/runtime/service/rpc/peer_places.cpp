#include "peer_places.h"

#include <utility>

#include "oz/com/utils/peer.h"

namespace oz::com::service::rpc {

namespace {

// All processes of one user are one user; a peer without a user (an IP
// peer, one whose credentials could not be read) is a user of its own.
std::string user_of(const oz::com::Identity& identity, const std::string& peer_key)
{
    if (identity.kind != oz::com::Identity::Kind::posix) {
        return peer_key;
    }
    std::string key(1, static_cast<char>(identity.kind));
    key.append(reinterpret_cast<const char*>(&identity.posix.user_id), sizeof identity.posix.user_id);
    return key;
}

} // namespace

Peer_places::Place::Place(std::shared_ptr<Peer_places> places, std::string key, std::string user, std::string peer)
    : m_places(std::move(places)), m_key(std::move(key)), m_user(std::move(user)), m_peer(std::move(peer))
{}

Peer_places::Place::~Place() { m_places->give_back(m_key, m_user); }

bool Peer_places::Place::first_report(Report what) { return m_places->first_report(m_key, what); }

Peer_places::Peer_places(std::size_t total, std::size_t per_peer, std::size_t per_user)
    : m_total(total), m_per_peer(per_peer), m_per_user(per_user)
{}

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
    auto user = user_of(identity, peer.key);
    const auto user_held = m_users.find(user);
    const bool process_full = entry.held >= m_per_peer;
    if (process_full || (user_held != m_users.end() && user_held->second >= m_per_user)) {
        if ((entry.told & static_cast<std::uint8_t>(Report::refused)) == 0) {
            entry.told |= static_cast<std::uint8_t>(Report::refused);
            admission.refusal = process_full ? peer.text + " holds its " + std::to_string(m_per_peer) + " places"
                                             : peer.text + ": the processes of its user hold their " +
                                                   std::to_string(m_per_user) + " places";
        }
        // A peer refused for its user's sake may hold nothing itself: kept
        // for what it was told, as a peer that gave its places back is.
        if (entry.held == 0 && ++m_told_only > told_peers_kept) {
            std::erase_if(m_peers, [](const auto& kept) { return kept.second.held == 0; });
            m_told_only = 0;
        }
        return admission;
    }
    ++entry.held;
    ++m_users[user];
    ++m_held;
    admission.place =
        std::make_unique<Place>(shared_from_this(), std::move(peer.key), std::move(user), std::move(peer.text));
    return admission;
}

void Peer_places::give_back(const std::string& key, const std::string& user)
{
    std::lock_guard lock(m_mutex);
    if (const auto held = m_users.find(user); held != m_users.end() && --held->second == 0) {
        m_users.erase(held);
    }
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
