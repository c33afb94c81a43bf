/*
 * Hands out a limited number of places to peers and takes each one back when the object that holds
 * it dies. take() checks both limits and raises two counts under one lock, the peer's own and the
 * total; the Place carries a pointer to the table, and its destructor or a move assignment calls
 * give_back() to lower both. The table must therefore outlive its places. first_refusal() uses the
 * same lock but a separate memory of who was told what.
 */
#include "peer_places.h"

#include <cstdint>
#include <utility>

namespace persistency {

Peer_places::Place::Place(Place&& other) noexcept
    : table(std::exchange(other.table, nullptr)), holder(other.holder)
{}

Peer_places::Place& Peer_places::Place::operator=(Place&& other) noexcept
{
    if (this != &other) {
        // The place held so far goes back first, while holder still names its peer.
        if (table != nullptr) {
            table->give_back(holder);
        }
        table = std::exchange(other.table, nullptr);
        holder = other.holder;
    }
    return *this;
}

Peer_places::Place::~Place()
{
    if (table != nullptr) {
        table->give_back(holder);
    }
}

Peer_places::Peer_places(std::size_t total_, std::size_t share_, std::function<void()> peer_gone_)
    : total(total_), share(share_), peer_gone(std::move(peer_gone_))
{}

std::optional<Peer_places::Place> Peer_places::take(const Peer& peer)
{
    const std::lock_guard guard(mutex);
    if (taken >= total) {
        return std::nullopt;
    }
    const auto found = holdings.find(peer);
    if (found != holdings.end() && found->second >= share) {
        return std::nullopt;
    }
    // A peer is kept only while it holds a place.
    ++(found != holdings.end() ? found->second : holdings[peer]);
    ++taken;
    return Place(*this, peer);
}

std::size_t Peer_places::held(const Peer& peer) const
{
    const std::lock_guard guard(mutex);
    const auto found = holdings.find(peer);
    return found == holdings.end() ? 0 : found->second;
}

std::size_t Peer_places::held() const
{
    const std::lock_guard guard(mutex);
    return taken;
}

bool Peer_places::first_refusal(const Peer& peer, unsigned kind)
{
    // Kinds wrap at 32, which keeps the shift defined: kind 1 gives the value 2, and so does kind
    // 33.
    const std::uint32_t bit = std::uint32_t{1} << (kind % 32U);
    const std::lock_guard guard(mutex);
    for (auto& [someone, kinds] : told) {
        if (someone == peer) {
            const bool first = (kinds & bit) == 0;
            kinds |= bit;
            return first;
        }
    }
    if (told.size() >= remembered_peers) {
        // The peer first told longest ago goes; a repeated failure does not renew its turn.
        told.pop_front();
    }
    told.emplace_back(peer, bit);
    return true;
}

void Peer_places::give_back(const Peer& peer) noexcept
{
    bool gone = false;
    {
        const std::lock_guard guard(mutex);
        const auto found = holdings.find(peer);
        if (found == holdings.end()) {
            return;
        }
        --taken;
        if (--found->second == 0) {
            holdings.erase(found);
            gone = true;
        }
    }
    // The lock is released by now, so the callback may call held() or take() without a deadlock;
    // the peer may hold a place again by then.
    if (gone && peer_gone) {
        try {
            peer_gone();
        } catch (...) {
            // Only a clean-up; the place is back either way.
        }
    }
}

} // namespace persistency
