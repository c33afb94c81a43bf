#include "oz/plk/peers/peer_table.h"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace oz::plk::peers {

std::string Peer::text() const { return "uid=" + std::to_string(uid) + " pid=" + std::to_string(pid); }

std::optional<ucred> credentials_of(int descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == -1) {
        return std::nullopt;
    }
    return credentials;
}

std::optional<Peer> peer_of(int descriptor)
{
    const auto credentials = credentials_of(descriptor);
    if (!credentials) {
        return std::nullopt;
    }
    return Peer{credentials->uid, credentials->pid};
}

std::string further_failures_note(const Peer& peer)
{
    return " (further failures of peer " + peer.text() + " are logged at debug level)";
}

void Peer_table::set_limits(std::size_t total, std::size_t share)
{
    m_total = total;
    m_share = share;
}

Peer_table::Admission Peer_table::admit(const Peer& peer)
{
    if (m_connections >= m_total) {
        return Admission::all_full;
    }
    auto& record = m_peers[peer];
    if (record.connections >= m_share) {
        return Admission::peer_full;
    }
    if (record.connections == 0) {
        std::erase(m_idle, peer);
    }
    ++record.connections;
    ++m_connections;
    return Admission::admitted;
}

void Peer_table::release(const Peer& peer)
{
    const auto record = m_peers.find(peer);
    if (record == m_peers.end() || record->second.connections == 0) {
        return;
    }
    --record->second.connections;
    --m_connections;
    if (record->second.connections == 0) {
        went_idle(record);
    }
}

bool Peer_table::first_failure(const Peer& peer)
{
    const auto [record, added] = m_peers.try_emplace(peer);
    if (record->second.failure_logged) {
        return false;
    }
    record->second.failure_logged = true;
    if (record->second.connections == 0) {
        went_idle(record);
    }
    return true;
}

void Peer_table::went_idle(std::map<Peer, Record>::iterator record)
{
    if (!record->second.failure_logged) {
        m_peers.erase(record);
        return;
    }
    m_idle.push_back(record->first);
    while (m_idle.size() > remembered_peers) {
        m_peers.erase(m_idle.front());
        m_idle.pop_front();
    }
}

Peer_hold::~Peer_hold()
{
    if (m_table != nullptr) {
        m_table->release(m_peer);
    }
}

Peer_hold::Peer_hold(Peer_hold&& other) noexcept
    : m_table(std::exchange(other.m_table, nullptr)), m_peer(other.m_peer)
{}

Peer_hold& Peer_hold::operator=(Peer_hold&& other) noexcept
{
    if (this != &other) {
        if (m_table != nullptr) {
            m_table->release(m_peer);
        }
        m_table = std::exchange(other.m_table, nullptr);
        m_peer = other.m_peer;
    }
    return *this;
}

} // namespace oz::plk::peers
