#pragma once

// Who is behind a connection from this machine: the user that owns the
// client's socket, asked of the kernel by the connection's two ends
// (`oz::plk::peers::Socket_owners`: socket diagnostics, one request answered
// within the call, so an accept never waits for it). The kernel knows the
// client's socket only when the client is a program of this host in the
// server's network namespace, whichever of the host's addresses it came
// from (loopback, or an adapter's address it reached the server at): for a
// client of another host it knows none. Every local client at one address
// shares that address, so this is what tells them apart when a connection
// is accepted; the host's identification (request 2003) comes later, with
// the first request that needs it.

#include <cstdint>
#include <optional>

namespace Wexa::Net::detail {

// The user owning the peer socket of the accepted TCP connection `fd`;
// nullopt when the kernel names none (a client of another host, one that
// closed already, no socket diagnostics). Asked in the calling thread's
// network namespace, which is the server socket's.
std::optional<uint32_t> localPeerUser(int fd);

} // namespace Wexa::Net::detail
