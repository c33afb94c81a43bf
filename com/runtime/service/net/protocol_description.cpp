/*
 * Converts between Endpoint and asio's native endpoints, and derives the identity of a peer. The
 * stream code is compiled once for each Protocol_description and calls its conversions when it
 * binds, connects or accepts. A TCP peer is identified from its endpoint alone, a UNIX peer by
 * asking the kernel through the open socket.
 */
#include "protocol_description.h"

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace oz::com::service::net {

namespace tcp {

Protocol_description::endpoint Protocol_description::to_native(const Endpoint& value)
{
    return {value.address(), value.port()};
}

Endpoint Protocol_description::from_native(const endpoint& value) { return Endpoint(value); }

} // namespace tcp

namespace uds {

Protocol_description::endpoint Protocol_description::to_native(const Endpoint& value)
{
    // A std::string carries its length, so the leading NUL of an abstract name does not cut the
    // path short.
    return endpoint(std::string(value.path()));
}

Endpoint Protocol_description::from_native(const endpoint& value)
{
    try {
        // The name comes back as stored: an abstract one keeps its leading NUL.
        return Endpoint(value.path(), false);
    } catch (const std::system_error&) {
        return Endpoint();
    }
}

} // namespace uds

oz::com::Identity tcp_ip_identity(const Endpoint& endpoint)
{
    oz::com::Identity identity;
    if (!endpoint.is_ip()) {
        return identity;
    }
    identity.kind = oz::com::Identity::Kind::tcp_ip;
    identity.tcp_ip.port = endpoint.port();
    if (endpoint.is_ipv4()) {
        identity.tcp_ip.ip_version = 4;
        const auto bytes = internal::get_ipv4_bytes(endpoint.address());
        // Fills only the front of the array, which also has room for an IPv6 address; ip_version
        // tells a reader how much of it counts.
        std::copy(bytes.begin(), bytes.end(), identity.tcp_ip.address.begin());
    } else {
        identity.tcp_ip.ip_version = 6;
        identity.tcp_ip.address = internal::get_ipv6_bytes(endpoint.address());
    }
    return identity;
}

oz::com::Identity peer_credentials(int native_handle)
{
    oz::com::Identity identity;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A negative handle stands for a closed socket and skips the system call. A length other than
    // that of ucred also counts as unread, so no partly filled credentials get out.
    if (native_handle < 0 || ::getsockopt(native_handle, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return identity;
    }
    identity.kind = oz::com::Identity::Kind::posix;
    identity.posix.process_id = static_cast<std::uint32_t>(credentials.pid);
    identity.posix.user_id = credentials.uid;
    identity.posix.group_id = credentials.gid;
    return identity;
}

} // namespace oz::com::service::net
