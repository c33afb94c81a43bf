#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <sys/types.h>

namespace persistency {

// A client process as its socket's credentials tell it apart (SO_PEERCRED):
// its user, and its process, since applications may share a user.
struct Peer {
    uid_t uid = 0;
    pid_t pid = 0;
    auto operator<=>(const Peer&) const = default;
};

// A table of places shared by every client: `total` in all, at most `share`
// for one peer, so that a newcomer finds a place while one peer holds all
// it may. Thread-safe; a place given back from any thread.
class Peer_places {
public:
    // Given back when destroyed.
    class Place {
    public:
        Place() = default;
        Place(Place&& other) noexcept;
        Place& operator=(Place&& other) noexcept;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();
        const Peer& peer() const noexcept { return holder; }

    private:
        friend class Peer_places;
        Place(Peer_places& table, Peer peer) : table(&table), holder(peer) {}
        Peer_places* table = nullptr;
        Peer holder;
    };

    // `peer_gone` runs (outside the table's lock) each time a peer gives its
    // last place back.
    Peer_places(std::size_t total, std::size_t share, std::function<void()> peer_gone = {});
    Peer_places(const Peer_places&) = delete;
    Peer_places& operator=(const Peer_places&) = delete;

    // Empty when the peer holds its share or every place is taken.
    std::optional<Place> take(const Peer& peer);
    std::size_t held(const Peer& peer) const;
    std::size_t held() const;
    // True for the first failure of a kind (0 to 31) of a peer, so that a
    // peer that tries again and again is logged once, not once per try. The
    // last `remembered_peers` peers told are remembered; one that holds no
    // place is only told again once that many others were.
    bool first_refusal(const Peer& peer, unsigned kind = 0);

    static constexpr std::size_t remembered_peers = 256;

    const std::size_t total;
    const std::size_t share;

private:
    void give_back(const Peer& peer) noexcept;

    mutable std::mutex mutex;
    // Only peers that hold a place.
    std::map<Peer, std::size_t> holdings;
    std::size_t taken = 0;
    // Peers told, a bit per kind, the oldest first.
    std::deque<std::pair<Peer, std::uint32_t>> told;
    const std::function<void()> peer_gone;
};

} // namespace persistency
