#include "LocalPeer.h"

#include "oz/plk/peers/socket_owner.h"

namespace Wexa::Net::detail {

std::optional<uint32_t> localPeerUser(int fd)
{
    // One per call: the servers of a process accept on threads of their own.
    oz::plk::peers::Socket_owners owners;
    oz::plk::peers::Socket_owner owner;
    if (owners.client_of(fd, owner) != oz::plk::peers::Socket_owners::Answer::found) {
        return std::nullopt;
    }
    return owner.uid;
}

} // namespace Wexa::Net::detail
