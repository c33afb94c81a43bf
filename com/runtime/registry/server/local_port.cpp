/*
 * Forwards registry operations to the server as plain calls, passing this port along so that the
 * server can answer through the Port interface. Answers that name a provider go on to the
 * inter-process component, which exists only once start has handed one over; until then they are
 * dropped. stop withdraws the port's requests from the server and sets the flag that the three
 * registry operations check first.
 */
#include "local_port.h"

#include <algorithm>
#include <utility>

#include "oz/com/bridge/ipc/component.h"
#include "oz/com/bridge/ipc/endpoint_factory.h"
#include "port_registration.h"
#include "server.h"
#include "oz/com/completed_future.h"

namespace oz::com::registry {

// `allocation` must not be null: m_endpoint is read from it, which works because m_allocation is
// declared, and so initialised, first.
Local_port::Local_port(Server& server, std::unique_ptr<oz::com::bridge::ipc::Endpoint_allocation> allocation)
    : m_server(server), m_allocation(std::move(allocation)), m_endpoint(m_allocation->get_endpoint())
{}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
Local_port::~Local_port() = default;

void Local_port::start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc)
{
    m_ipc = std::move(ipc);
    if (m_ipc) {
        m_ipc->start(m_endpoint);
    }
}

nx::com::Future<void> Local_port::stop()
{
    m_server.remove_request_service_proxy_request(*this);
    m_server.remove_find_notification_request(*this);
    m_stopped = true;
    if (m_ipc) {
        return m_ipc->stop();
    }
    return oz::com::completed_future();
}

void Local_port::register_service(const nx::com::runtime::Service_id& service_id,
                                  const nx::com::runtime::Instance_id& instance_id, Registration_callback callback)
{
    // After stop the callback is not called at all, unlike for a duplicate, where it gets a null
    // handle.
    if (m_stopped) {
        return;
    }
    Service service{service_id, instance_id, std::nullopt};
    if (m_server.service_already_registered(service)) {
        callback(std::unique_ptr<Registration_base>());
        return;
    }
    // The id must be set before the move below, since the handle later unregisters with this same
    // Service.
    service.registration_id = m_server.register_service(service, *this);
    std::unique_ptr<Registration_base> handle = std::make_unique<Port_registration>(&m_server, std::move(service));
    // A handle the callback leaves in place withdraws the registration here.
    callback(std::move(handle));
}

void Local_port::request_service_proxy(const nx::com::runtime::Service_id& service_id,
                                       const nx::com::runtime::Instance_id& instance_id)
{
    if (m_stopped) {
        return;
    }
    Service service{service_id, instance_id, std::nullopt};
    if (std::find(m_requested_services.begin(), m_requested_services.end(), service) != m_requested_services.end()) {
        return;
    }
    // Recorded before the server is called, so a repeat of the same request, even one made during
    // that call, ends at the check above.
    m_requested_services.push_back(service);
    m_server.request_service_proxy(*this, service);
}

void Local_port::subscribe_find_notification(Find_notification_callback callback)
{
    if (m_stopped) {
        return;
    }
    m_server.subscribe_find_notification(*this, std::move(callback));
}

void Local_port::create_service_proxy(const oz::com::service::net::Endpoint& provider, const Service& service)
{
    // Without an inter-process path nothing could reach the provider.
    if (m_ipc) {
        // value() throws if the service carries no registration id.
        m_ipc->create_service_proxy(provider, service.service_id, service.instance_id, service.registration_id.value());
    }
}

void Local_port::unregister_service(const Service&) {}

const oz::com::service::net::Endpoint& Local_port::get_bridge_ipc_endpoint_address() const { return m_endpoint; }

} // namespace oz::com::registry
