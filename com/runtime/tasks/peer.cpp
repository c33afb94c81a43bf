#include "oz/com/utils/peer.h"

#include <arpa/inet.h>

#include <cstring>

namespace oz::com::utils {

namespace {

void append(std::string& key, const void* data, std::size_t size)
{
    key.append(static_cast<const char*>(data), size);
}

} // namespace

Peer peer_of(const Identity& identity)
{
    Peer peer;
    peer.key.push_back(static_cast<char>(identity.kind));
    switch (identity.kind) {
    case Identity::Kind::posix:
        append(peer.key, &identity.posix.user_id, sizeof identity.posix.user_id);
        append(peer.key, &identity.posix.process_id, sizeof identity.posix.process_id);
        peer.text = "uid " + std::to_string(identity.posix.user_id) + " pid " + std::to_string(identity.posix.process_id);
        break;
    case Identity::Kind::tcp_ip: {
        const bool v4 = identity.tcp_ip.ip_version == 4;
        peer.key.push_back(static_cast<char>(identity.tcp_ip.ip_version));
        append(peer.key, identity.tcp_ip.address.data(), v4 ? 4 : identity.tcp_ip.address.size());
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(v4 ? AF_INET : AF_INET6, identity.tcp_ip.address.data(), text, sizeof text);
        peer.text = text;
        break;
    }
    default:
        peer.text = "unknown peer";
        break;
    }
    return peer;
}

} // namespace oz::com::utils
