#include "port_factory.h"

#include <mutex>

#include "client_port_factory.h"

namespace oz::com::cpp_binding {

Port_factory_impl::Port_factory_impl() : m_client_port_factory(std::make_shared<proxy::Client_port_factory>()) {}

Port_factory_impl::~Port_factory_impl() = default;

std::shared_ptr<proxy::Client_port_factory> Port_factory_impl::get_client_port_factory() const
{
    return m_client_port_factory;
}

std::weak_ptr<Port_factory_impl>& Port_factory::singleton(const std::shared_ptr<Port_factory_impl>& initial)
{
    static std::weak_ptr<Port_factory_impl> static_singleton{initial};
    return static_singleton;
}

std::shared_ptr<Port_factory_impl> Port_factory::get_port_factory()
{
    static std::mutex static_mutex;
    std::lock_guard<std::mutex> lock(static_mutex);
    std::weak_ptr<Port_factory_impl>& stored = singleton(nullptr);
    if (auto existing = stored.lock()) {
        return existing;
    }
    auto created = std::make_shared<Port_factory_impl>();
    stored = created;
    return created;
}

namespace {

// Held from library load to process exit.
const std::shared_ptr<Port_factory_impl> library_port_factory = Port_factory::get_port_factory();

} // namespace

} // namespace oz::com::cpp_binding
