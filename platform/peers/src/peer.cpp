/*
 * Asks the kernel who is behind a connected Unix socket; peer_of keeps the uid and pid from
 * credentials_of and passes its empty result on.
 */
#include "oz/plk/peers/peer.h"

#include <sys/socket.h>

namespace oz::plk::peers {

std::string Peer::text() const { return "uid=" + std::to_string(uid) + " pid=" + std::to_string(pid); }

std::optional<ucred> credentials_of(int descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The kernel recorded these when the connection was made, so later uid changes do not show.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == -1) {
        return std::nullopt;
    }
    return credentials;
}

std::optional<Peer> peer_of(int descriptor)
{
    const auto credentials = credentials_of(descriptor);
    if (!credentials) {
        return std::nullopt;
    }
    return Peer{credentials->uid, credentials->pid};
}

std::string further_failures_note(const Peer& peer)
{
    return " (further failures of peer " + peer.text() + " are logged at debug level)";
}

} // namespace oz::plk::peers
