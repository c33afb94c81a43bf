#include "port_factory.h"

#include "client_port_factory.h"

namespace oz::com::cpp_binding {

Port_factory_impl::Port_factory_impl() : m_client_port_factory(std::make_shared<proxy::Client_port_factory>()) {}

Port_factory_impl::~Port_factory_impl() = default;

std::shared_ptr<proxy::Client_port_factory> Port_factory_impl::get_client_port_factory() const
{
    return m_client_port_factory;
}

std::shared_ptr<Port_factory_impl> Port_factory::get_port_factory()
{
    // Never destroyed: a proxy made or let go on another thread while exit()
    // runs still finds the one table of client ports.
    static const auto* const factory = new std::shared_ptr<Port_factory_impl>(std::make_shared<Port_factory_impl>());
    return *factory;
}

} // namespace oz::com::cpp_binding
