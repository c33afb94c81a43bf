#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "oz/com/identity.h"

namespace oz::plk::peers {
class Peer_table;
class Place;
} // namespace oz::plk::peers

namespace oz::com::service::rpc {

// The connections of one listening socket in the platform's one accounting
// (oz/plk/peers/peer_table.h): per process, per user and in all, a user's
// full share handing the longest-idle connection of that user's process
// holding the most to a newcomer process of that user, a full socket the
// longest-idle connection of the user holding the most to a newcomer of
// another user; a connection whose peer has gone gives its place before
// anything is refused or handed over. A UNIX peer is its process and user
// (SO_PEERCRED); a peer without credentials, an IP peer, is counted as a
// user of its own with one process (its address; all peers whose identity
// could not be read are one). Each failure of a peer is worth one incident.
class Peer_places {
public:
    // Failures told once per peer.
    enum class Report : std::uint8_t {
        refused = 0,
        opening_late = 1,
    };

    // One admitted connection's place, given back when it goes.
    class Place {
    public:
        Place(std::shared_ptr<oz::plk::peers::Place> place, std::string peer);
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        // True the first time this peer reports `what`.
        bool first_report(Report what);
        const std::string& peer() const { return m_peer; }
        // Marks the connection active; safe on any thread, also after the
        // place went.
        std::function<void()> toucher() const;
        // Marks the connection as holding what must not be cut, or not;
        // safe on any thread, also after the place went.
        std::function<void(bool)> in_use_marker() const;
        // How the connection is closed when a newcomer takes its place.
        void on_evict(std::function<void()> closer);
        // Whether the connection's peer has gone, asked without waiting on
        // the thread that admits a newcomer at a full share (the I/O
        // thread), before its reader noticed: then the newcomer takes its
        // place, and the connection is still read to its end and closed as
        // any other (oz/plk/peers/peer_table.h, Place::set_probe).
        void set_probe(std::function<bool()> ended);

    private:
        std::shared_ptr<oz::plk::peers::Place> m_place;
        std::string m_peer;
    };

    struct Admission {
        // Empty when refused.
        std::unique_ptr<Place> place;
        // Set for the refusal worth an incident: why, with the peer.
        std::string refusal;
        // Admitted in the place of another connection: its closer, to be
        // called once, and who held it and why it went (for the incident)
        // when worth telling.
        std::function<void()> evict;
        std::string evicted;
    };

    // Peers holding nothing whose told failures are remembered.
    static constexpr std::size_t told_peers_kept = 1024;

    // Per user: a quarter of `total` unless given.
    Peer_places(std::size_t total, std::size_t per_peer, std::size_t per_user = 0);
    ~Peer_places();
    Peer_places(const Peer_places&) = delete;
    Peer_places& operator=(const Peer_places&) = delete;

    Admission admit(const oz::com::Identity& identity);

private:
    std::unique_ptr<oz::plk::peers::Peer_table> m_table;
};

} // namespace oz::com::service::rpc
