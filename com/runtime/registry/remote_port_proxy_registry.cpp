// The registry client as the service connector's registry, and its handling
// of the daemon's messages.

#include <algorithm>
#include <memory>
#include <utility>

#include "oz/com/bridge/ipc/component.h"
#include "oz/com/service/logging/logger.h"
#include "protocol.h"
#include "proxy_incidents.h"
#include "remote_port_proxy.h"
#include "remote_port_proxy_registration.h"

namespace oz::com::registry {

// Returns before the daemon has answered: the callback waits in m_pending_registrations until
// rpc_in_register_service_result finds it by its pair. Without a connection the callback is
// dropped uncalled.
void Remote_port_proxy::register_service(const nx::com::runtime::Service_id& service_id,
                                         const nx::com::runtime::Instance_id& instance_id,
                                         Registration_callback callback)
{
    if (!m_connection) {
        return;
    }
    m_connection->invoke_impl(protocol::method::register_service,
                              protocol::encode(protocol::Service_ids{service_id, instance_id}));
    // Appending keeps the entries in the order the requests went out, which the oldest-first
    // search for an answer depends on.
    m_pending_registrations.push_back({service_id, instance_id, std::move(callback)});
}

// Works from its arguments alone and touches no local record: the pending entry went when the
// result arrived, and no answer is waited for.
void Remote_port_proxy::unregister_service(const nx::com::runtime::Service_id& service_id,
                                           const nx::com::runtime::Instance_id& instance_id,
                                           std::uint16_t registration_id)
{
    if (!m_connection) {
        return;
    }
    m_connection->invoke_impl(protocol::method::unregister_service,
                              protocol::encode(protocol::Unregister_service{service_id, instance_id, registration_id}));
}

void Remote_port_proxy::request_service_proxy(const nx::com::runtime::Service_id& service_id,
                                              const nx::com::runtime::Instance_id& instance_id)
{
    if (!m_connection) {
        return;
    }
    // The pair is recorded before it is sent, and a recorded pair is not sent again until a
    // refusal erases it. Recording one without a connection would block later requests for it, so
    // the connection is checked first.
    if (add_service_proxy_request(service_id, instance_id)) {
        m_connection->invoke_impl(protocol::method::request_service_proxy,
                                  protocol::encode(protocol::Service_ids{service_id, instance_id}));
    }
}

bool Remote_port_proxy::add_service_proxy_request(const nx::com::runtime::Service_id& service_id,
                                                  const nx::com::runtime::Instance_id& instance_id)
{
    const Service requested{service_id, instance_id, std::nullopt};
    if (std::find(m_requested_services.begin(), m_requested_services.end(), requested) != m_requested_services.end()) {
        return false;
    }
    m_requested_services.push_back(requested);
    return true;
}

void Remote_port_proxy::subscribe_find_notification(Find_notification_callback callback)
{
    // An empty callback would leave the slot free and let a later
    // subscription be sent a second time.
    if (m_find_notification_callback || !callback || !m_connection) {
        return;
    }
    m_find_notification_callback = std::move(callback);
    m_connection->invoke_impl(protocol::method::subscribe_find_notification, {});
}

// Purely local, so unlike the find notifications it needs no connection and sends nothing. The
// first non-empty callback keeps the slot; an empty one leaves it free.
void Remote_port_proxy::subscribe_find_refusals(Find_refusal_callback callback)
{
    if (!m_find_refusal_callback) {
        m_find_refusal_callback = std::move(callback);
    }
}

void Remote_port_proxy::rpc_in_connection_result(const oz::com::service::net::Endpoint& endpoint)
{
    // The inter-process path is started before the promise is fulfilled, so whoever waits for the
    // start finds it already started on its endpoint.
    if (m_ipc) {
        m_ipc->start(endpoint);
    }
    // A second connect_result throws here (promise already satisfied), which
    // fails the message.
    m_connection_promise.set_value();
    m_start_pending = false;
}

void Remote_port_proxy::rpc_in_create_local_service_proxy(const oz::com::service::net::Endpoint& provider,
                                                          const nx::com::runtime::Service_id& service_id,
                                                          const nx::com::runtime::Instance_id& instance_id,
                                                          std::uint16_t registration_id)
{
    if (m_ipc) {
        m_ipc->create_service_proxy(provider, service_id, instance_id, registration_id);
    }
}

void Remote_port_proxy::rpc_in_register_service_result(const nx::com::runtime::Service_id& service_id,
                                                       const nx::com::runtime::Instance_id& instance_id,
                                                       std::uint16_t registration_id, bool success)
{
    // Oldest first: two requests for the same pair are answered in order.
    const Service_registration_request answered{service_id, instance_id, {}};
    // The key has no callback, so a match rests on the pair alone.
    const auto found = std::find(m_pending_registrations.begin(), m_pending_registrations.end(), answered);
    if (found == m_pending_registrations.end()) {
        return;
    }
    // Moved out and erased before the call because the callback may register again, and that
    // push_back could invalidate found.
    Registration_callback callback = std::move(found->callback);
    m_pending_registrations.erase(found);

    // A refusal carries no usable id; only the flag tells.
    std::unique_ptr<Registration_base> registration;
    if (success) {
        // The handle gets a weak pointer, so a caller that keeps it does not keep the client
        // alive.
        registration = std::make_unique<Remote_port_proxy_registration>(weak_from_this(), service_id, instance_id,
                                                                        registration_id);
    }
    if (callback) {
        callback(std::move(registration));
    }
    // A handle the callback left here is withdrawn at once.
}

void Remote_port_proxy::rpc_in_service_proxy_refused(const nx::com::runtime::Service_id& service_id,
                                                     const nx::com::runtime::Instance_id& instance_id)
{
    const Service refused{service_id, instance_id, std::nullopt};
    const auto found = std::find(m_requested_services.begin(), m_requested_services.end(), refused);
    if (found == m_requested_services.end()) {
        return;
    }
    // Erased before the callback runs, so that the pair can be requested again even from inside
    // it.
    m_requested_services.erase(found);
    m_logger->log(proxy_incidents::service_proxy_refused, service_id.to_string() + " / " + instance_id.to_string());
    if (m_find_refusal_callback) {
        m_find_refusal_callback(service_id, instance_id);
    }
}

void Remote_port_proxy::rpc_in_find_notification(const nx::com::runtime::Service_id& service_id,
                                                 const nx::com::runtime::Instance_id& instance_id) const
{
    // Without a subscriber the find is dropped, not stored for a later one.
    if (m_find_notification_callback) {
        m_find_notification_callback(service_id, instance_id);
    }
}

} // namespace oz::com::registry
