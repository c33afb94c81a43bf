#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>

#include "oz/com/identity.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::service::net {

namespace tcp {

struct Protocol_description {
    static constexpr bool is_tcp = true;
    using protocol = asio::ip::tcp;
    using socket = asio::ip::tcp::socket;
    using acceptor = asio::ip::tcp::acceptor;
    using endpoint = asio::ip::tcp::endpoint;

    static endpoint to_native(const Endpoint& value);
    static Endpoint from_native(const endpoint& value);
};

} // namespace tcp

namespace uds {

struct Protocol_description {
    static constexpr bool is_tcp = false;
    using protocol = asio::local::stream_protocol;
    using socket = asio::local::stream_protocol::socket;
    using acceptor = asio::local::stream_protocol::acceptor;
    using endpoint = asio::local::stream_protocol::endpoint;

    static endpoint to_native(const Endpoint& value);
    // The unset endpoint when the name cannot be held.
    static Endpoint from_native(const endpoint& value);
};

} // namespace uds

// The TCP/IP identity of an IP endpoint; empty for any other endpoint.
oz::com::Identity tcp_ip_identity(const Endpoint& endpoint);

// The credentials of the process at the other end of a UNIX socket
// (SO_PEERCRED); empty when they cannot be read.
oz::com::Identity peer_credentials(int native_handle);

} // namespace oz::com::service::net
