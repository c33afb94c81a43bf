#pragma once

#include <cstdint>
#include <memory>

#include "nx/com/interface.h"
#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/rpc/proto.h"

namespace asio {
class io_context;
}

namespace oz::com {
class Payload_buffer_manager;
}

namespace oz::com::service::net {
class Socket_factory;
}

namespace oz::com::service::rpc {

class Acceptor_factory;
class Connection_factory;

// The RPC layer of a process: one acceptor factory and one connection factory
// over the same socket factory.
class Component : public nx::com::Interface {
public:
    virtual std::shared_ptr<Acceptor_factory> get_acceptor_factory() = 0;
    virtual std::shared_ptr<Connection_factory> get_connection_factory() = 0;
};

// `io_service` is the loop that runs the sockets. With it, connections carry
// sends made on other threads onto that loop; without it, every send must
// already be made on the loop's thread. A peer announcing a payload longer
// than `max_payload_length` is dropped as a syntax error.
std::unique_ptr<Component> create_component(std::shared_ptr<net::Socket_factory> socket_factory,
                                            std::shared_ptr<logging::Logger> logger,
                                            std::shared_ptr<oz::com::Payload_buffer_manager> payload_buffer_manager,
                                            std::shared_ptr<asio::io_context> io_service = {},
                                            std::uint32_t max_payload_length = proto::default_max_payload_length);

} // namespace oz::com::service::rpc
