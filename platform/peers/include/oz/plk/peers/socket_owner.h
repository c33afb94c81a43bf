#pragma once

// The owner of the client's socket of a TCP connection, asked of the kernel
// (sock_diag) with both ends of the connection, so for exactly that socket:
// its user and its inode. Only a socket of the calling thread's network
// namespace can be that end, whichever of the host's addresses it connected
// from; for a client of another host the kernel names none.
//
// One netlink request, answered within the call: the kernel queues its
// answer before the request's send returns, so the read never waits, and
// no signal can make it wait again. The answer counts only when it is the
// connection's own socket: where no socket has the two ends the kernel may
// name a listener on the client's port (a client of another host whose
// port this host listens on), and a socket its program has closed (inode
// 0, waiting out its close) is owned by nobody.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

namespace oz::plk::peers {

struct Socket_owner {
    uid_t uid = 0;
    std::uint64_t inode = 0;
};

// Not locked: each thread keeps its own, or makes one for a call. Keeps a
// netlink socket open, made again after a failed exchange.
class Socket_owners {
public:
    enum class Answer : std::uint8_t {
        found,
        // No socket of this host is the client's end, or nobody owns it.
        none,
        // The kernel could not be asked, or answered out of turn.
        failed,
    };

    Socket_owners() = default;
    ~Socket_owners();
    Socket_owners(const Socket_owners&) = delete;
    Socket_owners& operator=(const Socket_owners&) = delete;

    // The socket whose local end is `client` and whose remote end is
    // `server` (AF_INET or AF_INET6, ports included). An IPv4 client of a
    // server on IPv6's wildcard address holds an IPv4 socket: ends written
    // as IPv4-mapped IPv6 addresses are asked as IPv4 as well.
    Answer client_of(const sockaddr_storage& client, const sockaddr_storage& server, Socket_owner& owner);
    // The same for the accepted TCP connection `accepted`, by its own ends.
    Answer client_of(int accepted, Socket_owner& owner);

private:
    int m_diag = -1;
    std::uint32_t m_sequence = 0;
};

} // namespace oz::plk::peers
