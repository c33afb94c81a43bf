#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "oz/com/service/rpc/connection.h"

namespace oz::com::service::net {
class Endpoint;
}

namespace oz::com::service::rpc {

// Receives each accepted connection, on the I/O thread, before it delivers
// anything: the place to register methods and set the status callback.
// Must not throw.
using Accept_callback = std::function<void(std::shared_ptr<Connection>&&)>;

// Listens on one endpoint for connections of one interface id.
class Acceptor : public nx::com::Interface {
public:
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
