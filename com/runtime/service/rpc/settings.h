#pragma once

#include <cstdint>
#include <memory>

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

// What every connection, acceptor and factory of one RPC component shares.
struct Settings {
    std::shared_ptr<logging::Logger> logger;
    std::shared_ptr<net::Socket_factory> socket_factory;
    std::shared_ptr<oz::com::Payload_buffer_manager> payload_buffer_manager;
    // May be empty: then all sends are expected on the I/O thread already.
    std::shared_ptr<asio::io_context> io_service;
    std::uint32_t max_payload_length{proto::default_max_payload_length};
};

} // namespace oz::com::service::rpc
