/*
 * Chooses the socket class for an endpoint and supplies it with the shared objects it needs.
 * create_component() builds one factory around the logger, the I/O context, the TLS component and
 * the payload buffers, and Component_impl keeps it. Each create call then makes a new socket that
 * shares those objects, so they live at least as long as the factory does.
 */
#include "socket_factory_impl.h"

#include <utility>

#include "protocol_description.h"
#include "stream_socket_impl.h"
#include "udp_multicast_socket.h"
#include "udp_unicast_socket.h"

namespace oz::com::service::net {

Socket_factory_impl::Socket_factory_impl(std::shared_ptr<logging::Logger> logger,
                                         std::shared_ptr<asio::io_context> io_service,
                                         std::shared_ptr<tls::Component> tls,
                                         std::shared_ptr<oz::com::Payload_buffer_manager> buffers)
    : m_logger(std::move(logger)), m_io_service(std::move(io_service)), m_tls(std::move(tls)),
      m_buffers(std::move(buffers))
{}

std::shared_ptr<Socket> Socket_factory_impl::create_socket_impl(Endpoint local)
{
    switch (local.protocol()) {
    case Endpoint::protocol_tcp:
        // The template argument fixes the transport at compile time. Unlike the UDP sockets, the
        // stream sockets are not given m_buffers.
        return std::make_shared<stream::Socket_impl<tcp::Protocol_description>>(m_logger, m_io_service, m_tls,
                                                                                std::move(local));
    case Endpoint::protocol_local:
        return std::make_shared<stream::Socket_impl<uds::Protocol_description>>(m_logger, m_io_service, m_tls,
                                                                                std::move(local));
    default:
        // UDP, and every protocol byte that names no other transport.
        return std::make_shared<udp::Unicast_socket>(m_logger, m_io_service, m_buffers, m_tls, std::move(local));
    }
}

std::shared_ptr<Socket> Socket_factory_impl::create_multicast_receive_socket_impl(Endpoint local, Endpoint group)
{
    // Both endpoints have the same type, so the compiler would not notice if local and group
    // changed places.
    return std::make_shared<udp::Receive_multicast_socket>(m_logger, m_io_service, m_buffers, std::move(local),
                                                           std::move(group), m_tls);
}

Component_impl::Component_impl(std::shared_ptr<Socket_factory_impl> factory) : m_factory(std::move(factory)) {}

// The same factory on every call; the caller shares ownership and may keep it after the component
// is gone.
std::shared_ptr<Socket_factory> Component_impl::get_socket_factory() { return m_factory; }

std::unique_ptr<Component> create_component(std::shared_ptr<asio::io_context> io_service,
                                            std::shared_ptr<tls::Component> tls,
                                            std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                            std::shared_ptr<logging::Logger> logger)
{
    // The logger comes last in this function's parameters but first in the factory's constructor.
    return std::make_unique<Component_impl>(std::make_shared<Socket_factory_impl>(
        std::move(logger), std::move(io_service), std::move(tls), std::move(buffers)));
}

} // namespace oz::com::service::net
