#pragma once

#include <functional>

#include "nx/com/interface.h"
#include "oz/com/identity.h"
#include "oz/com/service/net/connection.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/net/raii_wrapper.h"
#include "oz/com/service/net/result.h"

namespace oz::com::service::net {

// Called once per incoming connection; returns the connection's receive
// handler. Must not be empty.
using Accept_handler = std::function<Receive_handler(Raii_wrapper<Connection>&&)>;

// A socket bound to one endpoint. All operations run on the I/O thread.
class Socket : public nx::com::Interface {
public:
    // Starts accepting (stream) or receiving (UDP): success or failure.
    virtual Result::Code accept(Accept_handler handler) = 0;
    // Stops accepting; a UNIX listener also removes its socket file.
    virtual void close() = 0;
    // TCP: carries the bound port once listening.
    virtual const Endpoint& local_endpoint() const = 0;
    virtual oz::com::Identity local_identity() const = 0;
    // Starts a connection to `remote`; empty when it could not be started.
    virtual Raii_wrapper<Connection> connect(Endpoint remote, Receive_handler handler) = 0;
};

} // namespace oz::com::service::net
