#include "connection_factory_impl.h"

#include <utility>

#include "connection_impl.h"

namespace oz::com::service::rpc {

Connection_factory_impl::Connection_factory_impl(Settings settings) : m_settings(std::move(settings)) {}

std::shared_ptr<Connection> Connection_factory_impl::create_connection(std::uint16_t interface_id)
{
    return std::make_shared<Connection_impl>(m_settings.socket_factory, m_settings.logger, interface_id,
                                             m_settings.payload_buffer_manager, m_settings.io_service,
                                             m_settings.max_payload_length);
}

} // namespace oz::com::service::rpc
