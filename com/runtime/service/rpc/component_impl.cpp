#include "component_impl.h"

#include <utility>

#include "acceptor_factory_impl.h"
#include "connection_factory_impl.h"

namespace oz::com::service::rpc {

Component_impl::Component_impl(Settings settings)
    : m_acceptor_factory(std::make_shared<Acceptor_factory_impl>(settings)),
      m_connection_factory(std::make_shared<Connection_factory_impl>(std::move(settings)))
{}

std::shared_ptr<Acceptor_factory> Component_impl::get_acceptor_factory() { return m_acceptor_factory; }

std::shared_ptr<Connection_factory> Component_impl::get_connection_factory() { return m_connection_factory; }

std::unique_ptr<Component> create_component(std::shared_ptr<net::Socket_factory> socket_factory,
                                            std::shared_ptr<logging::Logger> logger,
                                            std::shared_ptr<oz::com::Payload_buffer_manager> payload_buffer_manager,
                                            std::shared_ptr<asio::io_context> io_service,
                                            std::uint32_t max_payload_length)
{
    return std::make_unique<Component_impl>(Settings{std::move(logger), std::move(socket_factory),
                                                     std::move(payload_buffer_manager), std::move(io_service),
                                                     max_payload_length});
}

} // namespace oz::com::service::rpc
