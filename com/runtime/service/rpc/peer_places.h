#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "oz/com/identity.h"

namespace oz::com::service::rpc {

// The connections of one listening socket, counted per peer
// (oz::com::utils::Peer), per user (all processes of one user; a peer
// without a user is a user of its own) and in all, so that one peer, and one
// user's processes together, hold at most their share and a newcomer finds a
// place while they do. Each failure of a peer
// is worth one incident, not one per connection: what a peer was told is
// remembered also while it holds nothing, for up to told_peers_kept such
// peers (past that all of them are forgotten at once). Places are given
// back on any thread.
class Peer_places : public std::enable_shared_from_this<Peer_places> {
public:
    // Failures told once per peer.
    enum class Report : std::uint8_t {
        refused = 1,
        opening_late = 2,
    };

    // One admitted connection's place, given back when it goes.
    class Place {
    public:
        Place(std::shared_ptr<Peer_places> places, std::string key, std::string user, std::string peer);
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        // True the first time this peer reports `what` while it holds places.
        bool first_report(Report what);
        const std::string& peer() const { return m_peer; }

    private:
        std::shared_ptr<Peer_places> m_places;
        std::string m_key;
        std::string m_user;
        std::string m_peer;
    };

    struct Admission {
        // Empty when refused.
        std::unique_ptr<Place> place;
        // Set for the refusal worth an incident: why, with the peer.
        std::string refusal;
    };

    static constexpr std::size_t told_peers_kept = 1024;

    Peer_places(std::size_t total, std::size_t per_peer,
                std::size_t per_user = std::numeric_limits<std::size_t>::max());

    Admission admit(const oz::com::Identity& identity);

private:
    struct Entry {
        std::size_t held{0};
        std::uint8_t told{0};
    };

    void give_back(const std::string& key, const std::string& user);
    bool first_report(const std::string& key, Report what);

    const std::size_t m_total;
    const std::size_t m_per_peer;
    const std::size_t m_per_user;
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_peers;
    // Places held by the processes of each user that holds any.
    std::unordered_map<std::string, std::size_t> m_users;
    std::size_t m_held{0};
    // Entries that hold nothing and are kept for what they were told.
    std::size_t m_told_only{0};
    // The refusal of a full socket was told since it last had room.
    bool m_told_full{false};
};

} // namespace oz::com::service::rpc
