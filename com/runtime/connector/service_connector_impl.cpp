/*
 * Turns a connect request into a call of the function stored at construction.
 */
#include "service_connector_impl.h"

#include <utility>

#include "oz/com/connector/dispatcher_connection.h"

namespace oz::com::connector {

Service_connector_impl::Service_connector_impl(Connect_function connect_function)
    : m_connect_function(std::move(connect_function))
{}

Service_connector_impl::~Service_connector_impl() = default;

std::unique_ptr<Client_dispatcher_connection>
Service_connector_impl::connect(Service_dispatcher_connection& consumer,
                                const std::vector<std::uint32_t>& serialization_types)
{
    // A null result goes back unchanged, and service_available then makes no connection. An empty
    // function would throw std::bad_function_call.
    return m_connect_function(consumer, serialization_types);
}

} // namespace oz::com::connector
