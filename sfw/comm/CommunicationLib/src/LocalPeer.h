#pragma once

// Who is behind a connection from this machine: the user that owns the
// client's socket, asked of the kernel by the connection's two ends (socket
// diagnostics, one request). Every local client comes from the same
// loopback address, so this is what tells them apart when a connection is
// accepted; the host's identification (request 2003) comes later, with the
// first request that needs it.

#include <cstdint>
#include <optional>

namespace Wexa::Net::detail {

// The user owning the peer socket of the accepted TCP connection `fd`;
// nullopt when the kernel does not say (not local, gone, no socket
// diagnostics).
std::optional<uint32_t> localPeerUser(int fd);

} // namespace Wexa::Net::detail
