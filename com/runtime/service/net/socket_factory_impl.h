#pragma once

#include <memory>

#include "oz/com/service/net/socket_factory.h"

namespace oz::com::service::net {

// Turns an endpoint into a socket of the right transport. Holds only
// references fixed at construction, so any thread may use it.
class Socket_factory_impl final : public Socket_factory {
public:
    Socket_factory_impl(std::shared_ptr<logging::Logger> logger, std::shared_ptr<asio::io_context> io_service,
                        std::shared_ptr<tls::Component> tls, std::shared_ptr<oz::com::Payload_buffer_manager> buffers);

    std::shared_ptr<Socket> create_socket_impl(Endpoint local) override;
    std::shared_ptr<Socket> create_multicast_receive_socket_impl(Endpoint local, Endpoint group) override;

private:
    std::shared_ptr<logging::Logger> m_logger;
    std::shared_ptr<asio::io_context> m_io_service;
    std::shared_ptr<tls::Component> m_tls;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
};

class Component_impl final : public Component {
public:
    explicit Component_impl(std::shared_ptr<Socket_factory_impl> factory);

    std::shared_ptr<Socket_factory> get_socket_factory() override;

private:
    std::shared_ptr<Socket_factory_impl> m_factory;
};

} // namespace oz::com::service::net
