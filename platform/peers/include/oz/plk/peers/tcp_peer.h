#pragma once

// The local clients of a TCP server: the process of this host at the other
// end of an accepted connection. Every local client comes from an address
// of this host (all of loopback's from 127.0.0.1), so the address tells
// local processes and users nothing; the kernel names the client's own
// socket instead, in two steps:
//
// - the socket whose local end is the connection's remote one
//   (`Socket_owners`, socket_owner.h): its owner's user and its inode;
//   nothing for a client of another host. One netlink request, answered
//   within the call, so it never waits;
// - the process whose descriptor links hold "socket:[inode]", reading as
//   few links as it can: a new socket takes its process's lowest free
//   number, so among the processes of the socket's user found last it
//   reads first the numbers
//   that were free, or held a socket since closed (`forget`: the server
//   closed its end, so the client soon closes its own), those above the
//   highest and the lowest that held a socket (one the process closed
//   unnoticed); then every link of those processes; then every link of the
//   other processes of that user, and only then of every other user's. A
//   client that reconnects as fast as it is refused thus costs a few
//   links, not all of them, and the processes of other users never cost a
//   client its user's search. A process is named only from a link read
//   while the socket was open, so what is remembered can make a step miss,
//   never name the wrong process. A process whose descriptors this one may
//   not read (another user's, unless it is root) is never found: its client
//   counts as its user's process 0, so that its user's share still bounds
//   it.
//
// The links one lookup reads are bounded. A process that holds more
// descriptors than are left to read (as the kernel counts them) is passed
// over, not read in part, so that one busy process never hides the
// processes after it; a lookup that passed one over, or ran out, says it
// gave up (`Lookup::gave_up`) rather than that nobody holds the socket.
//
// The result is a `Peer` for a `Peer_table`, as a UNIX socket's
// credentials are.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "oz/plk/peers/peer.h"
#include "oz/plk/peers/socket_owner.h"

namespace oz::plk::peers {

// How the process of a client's socket was looked for.
enum class Lookup : std::uint8_t {
    // `peer.pid` holds the socket.
    found,
    // Every process this one may read was read and none holds the socket:
    // it is held by a process this one may not read (another user's), or
    // went meanwhile. Asking again gives the same.
    not_found,
    // Not every process was read: the links one lookup may read ran out,
    // or a process held more descriptors than were left. The pid 0 then
    // says nothing of the process; asking again may find it.
    gave_up,
};

struct Tcp_peer {
    // Its pid is 0 when the process could not be named (`lookup` says why).
    Peer peer;
    // The client's socket, to `forget` once this end is closed.
    std::uint64_t inode = 0;
    Lookup lookup = Lookup::found;
};

// Not locked: each server thread keeps its own. Keeps a netlink socket and
// /proc open.
class Tcp_peers {
public:
    // Processes remembered, and the numbers read first in each of those of
    // the socket's user.
    static constexpr std::size_t remembered = 32;
    static constexpr std::size_t probes = 16;
    // Links read at most for one client: a process that holds a great many
    // descriptors, or a host with a great many processes, costs the server
    // no more than this (a few milliseconds); a client not found within it
    // is `Lookup::gave_up`.
    static constexpr std::size_t links_per_lookup = 4096;

    Tcp_peers() = default;
    ~Tcp_peers();
    Tcp_peers(const Tcp_peers&) = delete;
    Tcp_peers& operator=(const Tcp_peers&) = delete;

    // Nothing for a client of another host, one whose owner closed its
    // socket already, or when the kernel cannot be asked.
    std::optional<Tcp_peer> of(int accepted);
    // The same for the connection whose client end is `client` and server
    // end `server` (as `Socket_owners::client_of` takes them), for a server
    // that holds the connection's ends rather than its socket; `peer` is set
    // when the answer is `found`. The answer tells a client of another host
    // (`none`) from a kernel that could not be asked (`failed`).
    Socket_owners::Answer of(const sockaddr_storage& client, const sockaddr_storage& server, Tcp_peer& peer);
    // The process that holds the socket `owner` names, learnt some other way
    // (the kernel's socket tables, where sock_diag cannot be asked).
    Tcp_peer of(const Socket_owner& owner);
    // This end of the client's connection was closed: the number its
    // process held its socket on is soon free, or holds its next socket.
    void forget(std::uint64_t inode);
    // The links the last lookup read (at most `links_per_lookup`), for a
    // server's figures.
    std::size_t links_read() const { return links_per_lookup - m_left; }

private:
    // What was read of one process's descriptors.
    struct Descriptors {
        // Number -> socket inode and back, for those that held a socket.
        std::map<int, std::uint64_t> sockets;
        std::unordered_map<std::uint64_t, int> numbers;
        // Numbers below `above` that were free, or whose socket was
        // forgotten since: where a new one lands.
        std::set<int> spare;
        int above = 0; // one past the highest number that held something
        // The user of the sockets it was found by.
        uid_t uid = 0;

        void socket(int fd, std::uint64_t inode);
        void other(int fd);
        void free(int fd);
    };

    struct Holder {
        pid_t pid = 0;
        Lookup lookup = Lookup::not_found;
    };
    Holder holder_of(uid_t uid, std::uint64_t inode);
    // `passed_over`: the process holds more descriptors than the links left
    // to read, and none was read; `unfinished`: the links ran out within it.
    enum class Listed : std::uint8_t { hit, missed, unreadable, passed_over, unfinished };
    // Every link of `pid` into `known`, afresh; `known` stays as it was when
    // the links left to read ran out first.
    Listed list(pid_t pid, std::uint64_t inode, Descriptors& known);
    // Link `fd` of the folder `at` into `known`, if a link is left to read;
    // true when it is `inode`.
    bool read(int at, int fd, std::uint64_t inode, Descriptors& known);
    int folder_of(pid_t pid) const;
    pid_t found(pid_t pid);
    void drop(pid_t pid);

    Socket_owners m_owners;
    int m_proc = -1;
    // Links left to read for this lookup.
    std::size_t m_left = links_per_lookup;
    // This process: its own descriptors include those this lookup opens.
    pid_t m_self = 0;
    // The processes found last, the latest first, and what is known of them.
    std::deque<pid_t> m_recent;
    std::map<pid_t, Descriptors> m_known;
};

} // namespace oz::plk::peers
