#pragma once

// Telling local event clients apart by the process that owns their socket:
// the kernel names the client's socket (its inode) when asked for the
// connection's four addresses and ports (sock_diag, the platform's
// `oz::plk::peers::Socket_owners`; where that cannot be asked, the client's
// own row of the TCP table: local address and port = the client's, remote
// ones = the server's), and the process whose descriptor links hold
// "socket:[inode]" is the client. The kernel knows a client's socket only
// when the client is a program of this host (of this network namespace),
// whichever of the host's addresses it connected from: for a client of
// another host it names none.
//
// Finding the process may read every process's links: callers run it on the
// event registry's thread, holding no lock of the event machinery. It reads
// as little as it can, in this order:
//   1. a socket seen before is known;
//   2. the processes that owned the last clients' sockets (candidates) are
//      asked first: the link of the lowest descriptor numbers they had free
//      and of those above their highest (where a new socket lands), then
//      every link of theirs not read before;
//   3. every link of every process (a full scan), which also indexes every
//      socket seen.
// A process is named only from a link read while the socket was open, so a
// remembered descriptor that was closed and reused since can make a step
// miss (the next one runs) but never names the wrong process.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace ara::rest::event {

struct SocketTableRow {
    // An IPv4 address is the first word, an IPv6 address all four; each word
    // as it lies in memory (the table writes it as a number in host order).
    bool ipv6 = false;
    std::array<std::uint32_t, 4> local_address{};
    std::uint16_t local_port = 0;
    std::array<std::uint32_t, 4> remote_address{};
    std::uint16_t remote_port = 0;
    std::string inode;
};

// One line of /proc/net/tcp or /proc/net/tcp6; nothing for the heading or
// a line that is not a socket row.
std::optional<SocketTableRow> ParseSocketTableLine(const std::string& line);

// True for an address of the loopback interface (127.0.0.0/8, ::1 and
// IPv4-mapped loopback).
bool IsLoopbackAddress(const std::string& address);

class ClientIdentifier {
public:
    ClientIdentifier(std::string tcp_table = "/proc/net/tcp", std::string tcp6_table = "/proc/net/tcp6",
                     std::string proc = "/proc")
        : m_tcp(std::move(tcp_table)), m_tcp6(std::move(tcp6_table)), m_proc(std::move(proc))
    {
    }
    virtual ~ClientIdentifier() = default;

    // The inode of the client's socket, empty when no socket matches (a
    // client of another host). `server_address`, the server's side of the
    // connection, lets the kernel be asked for exactly that socket, and the
    // table's rows be matched by both addresses; without it the table's
    // rows are matched by the ports alone, as only a loopback client may
    // be looked up.
    std::string FindInode(const std::string& address, std::uint16_t client_port, std::uint16_t server_port,
                          const std::string& server_address = std::string()) const;
    // The process that holds the socket, empty when none does.
    virtual std::string FindProcess(const std::string& inode) const;
    // The socket was closed at the server's end: its descriptor in the
    // client's process is about to be free. Never waits for a lookup.
    void Forget(const std::string& inode) const;

private:
    // What is known of one candidate's descriptors, as last read.
    struct Descriptors {
        // Number -> socket inode ("" for another file).
        std::map<int, std::string> read;
        // Numbers that held no socket when last seen (free, or a file that
        // may be closed since): where a new descriptor would go.
        std::set<int> spare;
        void Set(int fd, const std::string& socket);
        void Drop(int fd);
    };

    // Under m_index_lock. Reads the links where a new socket of `pid` would
    // be; true when one holds `inode`.
    bool ProbeLocked(const std::string& pid, const std::string& inode) const;
    // Under m_index_lock. Lists `pid`'s descriptors, reads each link not
    // read before; true when one holds `inode`. A process gone is dropped.
    bool ListLocked(const std::string& pid, const std::string& inode) const;
    // Under m_index_lock. Reads the link of `pid`'s descriptor `fd`; true
    // when it holds `inode`.
    bool ReadLocked(const std::string& pid, int fd, const std::string& inode, Descriptors& known) const;
    // Under m_index_lock. Every link of every process; the index afresh.
    void ScanLocked() const;
    void PromoteLocked(const std::string& pid) const;
    // Under m_index_lock: what Forget noted since.
    void ApplyForgottenLocked() const;

    std::string m_tcp;
    std::string m_tcp6;
    std::string m_proc;
    mutable std::mutex m_index_lock;
    // Socket inode -> process, from the last scan and the reads since.
    mutable std::unordered_map<std::string, std::string> m_index;
    // Socket inode -> its descriptor in a candidate, for Forget.
    mutable std::unordered_map<std::string, std::pair<std::string, int>> m_where;
    // The candidates, the latest first, and their descriptors.
    mutable std::deque<std::string> m_candidates;
    mutable std::unordered_map<std::string, Descriptors> m_descriptors;
    // Sockets closed at the server's end since the last lookup.
    mutable std::mutex m_forgotten_lock;
    mutable std::vector<std::string> m_forgotten;
};

// The target of a symbolic link, empty on failure; any length.
std::string ReadLinkTarget(const std::string& path);

} // namespace ara::rest::event
