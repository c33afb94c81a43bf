#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "nx/com/interface.h"
#include "oz/com/service/net/connection.h"
#include "oz/com/service/rpc/connection.h"
#include "oz/com/service/rpc/proto.h"

namespace oz::com::service::net {
class Endpoint;
}

namespace oz::com::service::rpc {

// Receives each accepted connection, on the I/O thread, before it delivers
// anything: the place to register methods and set the status callback.
// Must not throw.
using Accept_callback = std::function<void(std::shared_ptr<Connection>&&)>;

// What the peers of one listening socket may make it hold, and for how
// long. A peer is told apart by its credentials (oz::com::utils::Peer).
struct Accept_limits {
    // Connections open at once, of all peers and of one peer; a connection
    // past either is closed as soon as it is accepted.
    std::size_t connections = std::numeric_limits<std::size_t>::max();
    std::size_t connections_per_peer = std::numeric_limits<std::size_t>::max();
    // Of all processes of one user together (a peer without a user, an IP
    // peer, is a user of its own); 0: a quarter of `connections`. When all
    // places are taken, a newcomer whose user holds less takes the place of
    // the longest-idle connection of the user holding the most, which is
    // closed.
    std::size_t connections_per_user = 0;
    // From the accept until the peer's first frame is whole; a connection
    // that takes longer is closed (bytes that trickle in do not extend it).
    // Zero: no such limit.
    std::chrono::milliseconds opening_time{0};
    // A peer announcing a longer payload is dropped as a syntax error; the
    // smaller of this and the component's own limit holds.
    std::uint32_t max_payload_length = proto::default_max_payload_length;
    // What each connection keeps for a peer that does not read.
    net::Send_limits send_limits = net::default_send_limits;
};

// Listens on one endpoint for connections of one interface id.
class Acceptor : public nx::com::Interface {
public:
    // For the connections accepted from now on; without it nothing but the
    // component's payload limit and the default send limits holds.
    virtual void set_limits(const Accept_limits& /*limits*/) {}
    // Starts listening, replacing an earlier listening socket; true when the
    // socket listens. Throws oz::com::Invalid_argument_exception for an empty
    // callback.
    virtual bool accept_async(const net::Endpoint& endpoint, std::uint16_t interface_id, Accept_callback callback) = 0;
    // Stops listening; connections accepted earlier keep running.
    virtual void stop() = 0;
};

class Acceptor_factory : public nx::com::Interface {
public:
    // A new acceptor that does not listen yet.
    virtual std::shared_ptr<Acceptor> create_acceptor() = 0;
};

} // namespace oz::com::service::rpc
