/*
 * Counts the open websockets in total, per address and per peer, and refuses a new one when a
 * bound is reached. Checking and counting happen under one hold of the mutex, so simultaneous
 * callers cannot pass a bound together. A successful take must be matched by a give with the same
 * address and peer, or the counts drift.
 */
#include "Websocket/WebsocketPlaces.h"

#include "CommLog.h"

namespace Wexa::Net::detail {

namespace {

std::size_t countIn(const std::map<std::string, std::size_t>& counts, const std::string& key)
{
    const auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
}

// A key goes when its count reaches zero, so the maps grow with the open websockets and not with
// past clients. An unknown key is left alone.
void decrement(std::map<std::string, std::size_t>& counts, const std::string& key)
{
    const auto found = counts.find(key);
    if (found != counts.end() && --found->second == 0) {
        counts.erase(found);
    }
}

} // namespace

// The caller must hold m_mutex. The first bound reached, in the order total, address, peer,
// supplies the reason.
bool WebsocketPlaces::roomLocked(const std::string& address, const std::string& peer, std::string& why) const
{
    if (m_total >= m_bounds.total) {
        why = "the process serves " + std::to_string(m_bounds.total) + " websockets";
        return false;
    }
    if (countIn(m_perAddress, address) >= m_bounds.perAddress) {
        why = address + " holds " + std::to_string(m_bounds.perAddress) + " websockets";
        return false;
    }
    // A peer told apart only by its address has the address's share.
    if (peer != address && countIn(m_perPeer, peer) >= m_bounds.perPeer) {
        why = peer + " holds " + std::to_string(m_bounds.perPeer) + " websockets";
        return false;
    }
    return true;
}

bool WebsocketPlaces::hasRoom(const std::string& address, const std::string& peer, std::string& why) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return roomLocked(address, peer, why);
}

bool WebsocketPlaces::take(const std::string& address, const std::string& peer, std::string& why)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!roomLocked(address, peer, why)) {
        // Runs while m_mutex is held, so it reads the maps directly; countOfPeer would lock the
        // same mutex again.
        const auto holds = [this](const std::string& refused) {
            return countIn(m_perPeer, refused) != 0 || countIn(m_perAddress, refused) != 0;
        };
        if (m_refusedPeers.firstRefusal(peer, holds)) {
            SFW_COMM_WARNING("Websocket of " << peer << " refused: " << why << " (said once until it has a place)");
        } else {
            SFW_COMM_DEBUG("Websocket of " << peer << " refused: " << why);
        }
        return false;
    }
    ++m_total;
    ++m_perAddress[address];
    ++m_perPeer[peer];
    // Having a place ends the silence: the next refusal of this peer is a warning again.
    m_refusedPeers.placed(peer);
    return true;
}

void WebsocketPlaces::give(const std::string& address, const std::string& peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count is unsigned and would wrap around below zero.
    if (m_total > 0) {
        --m_total;
    }
    decrement(m_perAddress, address);
    decrement(m_perPeer, peer);
}

std::size_t WebsocketPlaces::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

std::size_t WebsocketPlaces::refusedPeerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusedPeers.count();
}

std::size_t WebsocketPlaces::countOfPeer(const std::string& peer) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return countIn(m_perPeer, peer);
}

} // namespace Wexa::Net::detail
