#pragma once

// Who holds execmand's client connections. A peer is one process, told
// apart by the credentials the kernel gives for its end of the socket
// (SO_PEERCRED: user and process id; many platform processes share a user).
// Each peer holds at most its share of the connections, so that one process
// that opens many cannot lock every other client out; and each peer's
// failures are logged in full once, later ones only at debug level, so
// that a peer repeating a fault cannot fill the log.
//
// A record lives while its peer holds a connection; a peer that has none
// left is remembered only when one of its failures was logged, and only
// the latest `remembered_peers` of those, so the table's size follows the
// connections.

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace ara::exec {

struct Peer_id {
    uid_t uid = 0;
    pid_t pid = 0;
    auto operator<=>(const Peer_id&) const = default;
    // "uid=U pid=P", for log lines.
    std::string text() const;
};

class Peer_table {
public:
    enum class Admission { admitted, peer_full, all_full };
    static constexpr std::size_t remembered_peers = 64;

    Peer_table(std::size_t total, std::size_t share) : m_total(total), m_share(share) {}
    void set_limits(std::size_t total, std::size_t share);
    // Counts a new connection of `peer` unless that is one too many for the
    // peer or for all.
    Admission admit(const Peer_id& peer);
    void release(const Peer_id& peer);
    // True for the first failure of `peer` (to be logged in full).
    bool first_failure(const Peer_id& peer);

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
    void went_idle(std::map<Peer_id, Record>::iterator record);

    std::size_t m_total;
    std::size_t m_share;
    std::size_t m_connections = 0;
    std::map<Peer_id, Record> m_peers;
    // Peers without connections that are remembered, oldest first.
    std::deque<Peer_id> m_idle;
};

// One connection counted for its peer; releases it when destroyed.
class Peer_hold {
public:
    Peer_hold() = default;
    Peer_hold(Peer_table& table, const Peer_id& peer) : m_table(&table), m_peer(peer) {}
    ~Peer_hold();
    Peer_hold(Peer_hold&& other) noexcept;
    Peer_hold& operator=(Peer_hold&& other) noexcept;
    Peer_hold(const Peer_hold&) = delete;
    Peer_hold& operator=(const Peer_hold&) = delete;

    const Peer_id& peer() const { return m_peer; }

private:
    Peer_table* m_table = nullptr;
    Peer_id m_peer;
};

} // namespace ara::exec
