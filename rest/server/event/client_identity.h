#pragma once

// Telling local event clients apart by the process that owns their socket.
// The lookup is the platform's (`oz::plk::peers::Tcp_peers`, as DoIP's
// testers are named): the kernel names the client's socket and its user for
// the connection's four addresses and ports (sock_diag), and the process
// whose descriptor links hold it is found reading as few links as it can
// (the processes found last first, then the other processes of the
// socket's user, then every other user's; at most
// `Tcp_peers::links_per_lookup` links per client), and the lookup says
// whether a process not found was searched for everywhere. The kernel
// knows a client's socket only when the client is a program of this host
// (of this network namespace), whichever of the host's addresses it
// connected from: for a client of another host it names none.
//
// What this layer adds: the event server holds a connection's addresses
// and ports, not its socket (the connection lives on the I/O thread), and
// where the kernel cannot be asked it reads the client's own row of the TCP
// table instead (local address and port = the client's, remote ones = the
// server's; its inode and user). The servers of one instance share one
// identifier, each from its own event thread: a lookup waits for another
// one under way, which reads a bounded number of links.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "oz/plk/peers/tcp_peer.h"

namespace ara::rest::event {

struct SocketTableRow {
    // An IPv4 address is the first word, an IPv6 address all four; each word
    // as it lies in memory (the table writes it as a number in host order).
    bool ipv6 = false;
    std::array<std::uint32_t, 4> local_address{};
    std::uint16_t local_port = 0;
    std::array<std::uint32_t, 4> remote_address{};
    std::uint16_t remote_port = 0;
    uid_t uid = 0;
    std::string inode;
};

// One line of /proc/net/tcp or /proc/net/tcp6; nothing for the heading or
// a line that is not a socket row.
std::optional<SocketTableRow> ParseSocketTableLine(const std::string& line);

// True for an address of the loopback interface (127.0.0.0/8, ::1 and
// IPv4-mapped loopback).
bool IsLoopbackAddress(const std::string& address);

// A local client as the lookup left it: its socket and user, its process
// when that was named (pid 0 otherwise), and how the search ended
// (`lookup`): `not_found` when every process this one may read was read
// (the client's is one it may not read: another user's while the server is
// not root, another process namespace's), `gave_up` when some were left
// unread (the links ran out, a process held more descriptors than were
// left, /proc could not be opened), which says nothing of the client.
using LocalClient = oz::plk::peers::Tcp_peer;

class ClientIdentifier {
public:
    explicit ClientIdentifier(std::string tcp_table = "/proc/net/tcp", std::string tcp6_table = "/proc/net/tcp6")
        : m_tcp(std::move(tcp_table)), m_tcp6(std::move(tcp6_table))
    {
    }
    ClientIdentifier(const ClientIdentifier&) = delete;
    ClientIdentifier& operator=(const ClientIdentifier&) = delete;

    // The local client of the connection from address:client_port to the
    // server's port: its socket, its user and its process (pid 0 when the
    // process was not found, `lookup` saying why). Nothing when no socket
    // of this host is the client's end (a client of another host, or one
    // whose owner closed it).
    // `server_address`, the server's side of the connection, lets the
    // kernel be asked for exactly that socket, and the table's rows be
    // matched by both addresses; without it the table's rows are matched by
    // the ports alone, as only a loopback client may be looked up.
    std::optional<LocalClient> Find(const std::string& address, std::uint16_t client_port, std::uint16_t server_port,
                                    const std::string& server_address = std::string());
    // The socket was closed at the server's end: its descriptor in the
    // client's process is about to be free. Never waits for a lookup.
    void Forget(std::uint64_t inode);

private:
    // The client's own row of the table, where the kernel cannot be asked.
    std::optional<oz::plk::peers::Socket_owner> FromTable(const std::string& address, std::uint16_t client_port,
                                                          std::uint16_t server_port,
                                                          const std::string& server_address) const;
    // Under m_lookup_lock: what Forget noted since.
    void ApplyForgottenLocked();

    std::string m_tcp;
    std::string m_tcp6;
    std::mutex m_lookup_lock;
    oz::plk::peers::Tcp_peers m_peers;
    // Sockets closed at the server's end since the last lookup, at most
    // kForgottenBound (past it the rest are not noted: a socket not forgotten
    // costs the next lookup of its process a link more, never a wrong name).
    static constexpr std::size_t kForgottenBound = 4096;
    std::mutex m_forgotten_lock;
    std::vector<std::uint64_t> m_forgotten;
};

} // namespace ara::rest::event
