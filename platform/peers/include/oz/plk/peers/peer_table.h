#pragma once

// Who holds a daemon's local client connections. A peer is one process,
// told apart by the credentials the kernel gives for its end of the socket
// (SO_PEERCRED: user and process id; many platform processes share a user).
// Each peer holds at most its share of the connections, so that one process
// that opens many cannot lock every other client out; and each peer's
// failures are logged in full once, later ones only at debug level, so
// that a peer repeating a fault cannot fill the log.
//
// A record lives while its peer holds a connection; a peer that has none
// left is remembered only when one of its failures was logged, and only
// the latest `remembered_peers` of those, so the table's size follows the
// connections. A daemon that counts its connections elsewhere uses the
// table without `admit` as the bounded memory of logged failures alone.

#include <sys/socket.h>
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace oz::plk::peers {

struct Peer {
    uid_t uid = 0;
    pid_t pid = 0;
    auto operator<=>(const Peer&) const = default;
    // "uid=U pid=P", for log lines.
    std::string text() const;
};

// The credentials of a connected UNIX socket's other end; nothing when the
// kernel names none.
std::optional<ucred> credentials_of(int descriptor);
std::optional<Peer> peer_of(int descriptor);

// Appended to the full line of a peer's first failure.
std::string further_failures_note(const Peer& peer);

class Peer_table {
public:
    enum class Admission { admitted, peer_full, all_full };
    static constexpr std::size_t remembered_peers = 64;

    Peer_table(std::size_t total = 0, std::size_t share = 0) : m_total(total), m_share(share) {}
    void set_limits(std::size_t total, std::size_t share);
    // Counts a new connection of `peer` unless that is one too many for the
    // peer or for all.
    Admission admit(const Peer& peer);
    void release(const Peer& peer);
    // True for the first failure of `peer` (to be logged in full).
    bool first_failure(const Peer& peer);

    std::size_t total() const { return m_total; }
    std::size_t share() const { return m_share; }
    std::size_t connections() const { return m_connections; }
    std::size_t records() const { return m_peers.size(); }

private:
    struct Record {
        std::size_t connections = 0;
        bool failure_logged = false;
    };
    // A peer whose last connection went: kept only as one of the latest
    // remembered failures.
    void went_idle(std::map<Peer, Record>::iterator record);

    std::size_t m_total;
    std::size_t m_share;
    std::size_t m_connections = 0;
    std::map<Peer, Record> m_peers;
    // Peers without connections that are remembered, oldest first.
    std::deque<Peer> m_idle;
};

// One connection counted for its peer; releases it when destroyed.
class Peer_hold {
public:
    Peer_hold() = default;
    Peer_hold(Peer_table& table, const Peer& peer) : m_table(&table), m_peer(peer) {}
    ~Peer_hold();
    Peer_hold(Peer_hold&& other) noexcept;
    Peer_hold& operator=(Peer_hold&& other) noexcept;
    Peer_hold(const Peer_hold&) = delete;
    Peer_hold& operator=(const Peer_hold&) = delete;

    const Peer& peer() const { return m_peer; }

private:
    Peer_table* m_table = nullptr;
    Peer m_peer;
};

} // namespace oz::plk::peers
