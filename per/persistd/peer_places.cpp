#include "peer_places.h"

#include <utility>

namespace persistency {

Peer_places::Place::Place(Place&& other) noexcept
    : table(std::exchange(other.table, nullptr)), holder(other.holder)
{}

Peer_places::Place& Peer_places::Place::operator=(Place&& other) noexcept
{
    if (this != &other) {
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
    if (found != holdings.end() && found->second.places >= share) {
        return std::nullopt;
    }
    // A peer is kept only while it holds a place.
    ++(found != holdings.end() ? found->second : holdings[peer]).places;
    ++taken;
    return Place(*this, peer);
}

std::size_t Peer_places::held(const Peer& peer) const
{
    const std::lock_guard guard(mutex);
    const auto found = holdings.find(peer);
    return found == holdings.end() ? 0 : found->second.places;
}

std::size_t Peer_places::held() const
{
    const std::lock_guard guard(mutex);
    return taken;
}

bool Peer_places::first_refusal(const Peer& peer)
{
    const std::lock_guard guard(mutex);
    const auto found = holdings.find(peer);
    if (found != holdings.end() && found->second.places != 0) {
        return !std::exchange(found->second.told, true);
    }
    return !std::exchange(told_full, true);
}

void Peer_places::give_back(const Peer& peer) noexcept
{
    bool gone = false;
    {
        const std::lock_guard guard(mutex);
        const auto found = holdings.find(peer);
        if (found == holdings.end() || found->second.places == 0) {
            return;
        }
        --taken;
        told_full = false;
        if (--found->second.places == 0) {
            holdings.erase(found);
            gone = true;
        }
    }
    if (gone && peer_gone) {
        try {
            peer_gone();
        } catch (...) {
            // Only a clean-up; the place is back either way.
        }
    }
}

} // namespace persistency
