#pragma once

#include <memory>

#include "nx/com/interface.h"
#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/net/socket.h"

namespace asio {
class io_context;
}

namespace oz::com {
class Payload_buffer_manager;
}

namespace oz::com::service::tls {
class Component;
}

namespace oz::com::service::net {

class Socket_factory : public nx::com::Interface {
public:
    // A new, unopened socket for the endpoint's protocol.
    virtual std::shared_ptr<Socket> create_socket_impl(Endpoint local) = 0;
    virtual std::shared_ptr<Socket> create_multicast_receive_socket_impl(Endpoint local, Endpoint group) = 0;
};

// The net component: owns the socket factory and hands it out.
class Component : public nx::com::Interface {
public:
    virtual std::shared_ptr<Socket_factory> get_socket_factory() = 0;
};

// The TLS component may be empty: then no connection is wrapped in TLS.
std::unique_ptr<Component> create_component(std::shared_ptr<asio::io_context> io_service,
                                            std::shared_ptr<oz::com::service::tls::Component> tls,
                                            std::shared_ptr<oz::com::Payload_buffer_manager> payload_buffer_manager,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::service::net
