#include "oz/com/cpp_binding/skeleton/pport.h"

#include <utility>

#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/cpp_binding/skeleton/service_port.h"
#include "runtime_thread.h"

namespace oz::com::cpp_binding::skeleton {

namespace {

constexpr std::uint8_t level_error = 2;

} // namespace

Pport::Pport(nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
             oz::com::connector::Service_interface_description description)
    : Port_link(std::move(service_id), std::move(instance_id)), m_description(description),
      m_service_port(std::make_shared<Service_port>(get_service_info(), description))
{}

Pport::~Pport()
{
    if (m_service_port && on_runtime_worker_thread()) {
        // Waiting for the withdrawal here would block the thread that has to
        // carry it out; it completes after this port has gone instead.
        const auto& info = get_service_info();
        get_logger().log("Skeleton port of " + info.service_id.to_string() + " (" + info.instance_id.to_string() +
                             ") destroyed on the communication runtime's worker thread; not waiting for its stop",
                         level_error);
        Service_port::release_when_stopped(std::move(m_service_port));
    }
}

void Pport::register_event(std::uint16_t event_id, Provided_event_base* event) const
{
    m_service_port->register_event(event_id, event);
}

void Pport::unregister_event(std::uint16_t event_id) const { m_service_port->unregister_event(event_id); }

void Pport::update_event(std::uint16_t event_id, std::vector<nx::com::runtime::Serialized_payload> samples) const
{
    m_service_port->get_client_dispatcher().update_event(event_id, std::move(samples));
}

void Pport::update_requested_event(std::uint16_t event_id,
                                   std::vector<nx::com::runtime::Serialized_payload> samples) const
{
    m_service_port->get_client_dispatcher().update_requested_event(event_id, std::move(samples));
}

void Pport::start_offer() const { m_service_port->get_client_dispatcher().start_offer(); }

void Pport::stop_offer() const
{
    m_service_port->reset_serialization_types();
    m_service_port->get_client_dispatcher().stop_offer();
}

} // namespace oz::com::cpp_binding::skeleton
