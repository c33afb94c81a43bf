#include "provided_service.h"

#include <algorithm>
#include <utility>

#include "ipc_incidents.h"
#include "nx/com/runtime/return_code.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/rpc/connection.h"
#include "pending_call_budget.h"
#include "protocol.h"
#include "provided_service_connection.h"

namespace oz::com::bridge::ipc {

using nx::com::runtime::Method_call;
using nx::com::runtime::Serialized_payload;
using Service_state = nx::com::runtime::Client::Service_state;

Provided_service::Provided_service(Provided_service_connection& connection,
                                   const std::shared_ptr<oz::com::connector::Service_dispatcher_factory>& factory,
                                   std::uint16_t provided_handle, std::uint16_t required_handle,
                                   const nx::com::runtime::Service_handle& handle,
                                   std::vector<std::uint32_t> event_serialization_types,
                                   std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)),
      m_name(handle->get_service_id().to_string() + " / " + handle->get_instance_id().to_string()),
      m_connection(connection), m_call_budget(connection.call_budget()), m_required_handle(required_handle),
      m_provided_handle(provided_handle), m_anchor(std::make_shared<Provided_service*>(this))
{
    m_dispatcher = factory->create_gateway_service_dispatcher(*this, handle, std::move(event_serialization_types));
    m_dispatcher->set_identity(m_connection.remote_identity());
}

template <typename Message>
void Provided_service::send_message(std::uint16_t method_id, const Message& message)
{
    protocol::send(m_connection.rpc(), method_id, message);
}

Provided_service::~Provided_service()
{
    m_anchor.reset();
    const auto open = std::count_if(m_pending_calls.begin(), m_pending_calls.end(),
                                    [](const Pending_call& entry) { return entry.in_use; });
    m_call_budget->give_back(static_cast<std::size_t>(open));
    // Releasing the stored call futures withdraws from the calls still open.
    m_pending_calls.clear();
}

void Provided_service::start()
{
    m_logger->log(incidents::provided_service_start, m_name);
    m_started = true;
    // The dispatcher reports the outcome through service_state_changed.
    (void)m_dispatcher->start();
}

nx::com::Future<void> Provided_service::stop()
{
    m_logger->log(incidents::provided_service_stop, m_name);
    m_started = false;
    return m_dispatcher->stop();
}

void Provided_service::subscribe_event(std::uint16_t event_id, bool update_on_subscription)
{
    m_dispatcher->subscribe_event(event_id, update_on_subscription);
}

void Provided_service::unsubscribe_event(std::uint16_t event_id) { m_dispatcher->unsubscribe_event(event_id); }

void Provided_service::request_event_update(std::uint16_t event_id) { m_dispatcher->request_event_update(event_id); }

void Provided_service::call_method(std::uint16_t call_id, std::uint16_t method_id, Serialized_payload payload)
{
    if (!m_call_budget->take()) {
        if (m_call_budget->first_refusal()) {
            m_logger->log(incidents::provided_call_limit_reached, std::to_string(m_call_budget->limit()));
        }
        send_reply(call_id, method_id, nx::com::runtime::reply_code_call_rejected, Serialized_payload{});
        return;
    }
    std::size_t index = 0;
    while (index < m_pending_calls.size() && m_pending_calls[index].in_use) {
        ++index;
    }
    if (index == m_pending_calls.size()) {
        m_pending_calls.emplace_back();
    }
    m_pending_calls[index].in_use = true;
    m_pending_calls[index].call_id = call_id;

    const std::weak_ptr<Provided_service*> anchor = m_anchor;
    auto handler = [anchor, index, call_id, method_id](std::uint8_t code, Serialized_payload result) {
        if (const auto self = anchor.lock()) {
            (*self)->reply(index, call_id, method_id, code, std::move(result));
        }
    };
    auto call = m_dispatcher->call_method(method_id, std::move(payload), std::move(handler));
    // A call the dispatcher refuses (a method id beyond the provider's
    // interface from a consumer built for a newer one, access denied) has no
    // handle and no reply coming; it is answered as the local path answers a
    // call nobody takes.
    auto refused = [anchor, index, call_id, method_id] {
        if (const auto self = anchor.lock()) {
            (*self)->reply(index, call_id, method_id, nx::com::runtime::reply_code_service_not_available,
                           Serialized_payload{});
        }
    };
    if (!call.valid()) {
        refused();
        return;
    }
    auto held = call.then([refused](nx::com::Future<std::shared_ptr<Method_call>>&& done) {
        std::shared_ptr<Method_call> handle;
        try {
            handle = done.get();
        } catch (...) {}
        if (!handle) {
            refused();
        }
        return handle;
    });
    // A reply (or cancel) that came before the dispatcher returned has freed
    // the entry already; the call is then over and its future not wanted.
    auto& entry = m_pending_calls[index];
    if (entry.in_use && entry.call_id == call_id) {
        entry.call = std::move(held);
    }
}

std::optional<nx::com::Future<std::shared_ptr<Method_call>>> Provided_service::free_entry(Pending_call& entry)
{
    entry.in_use = false;
    m_call_budget->give_back();
    return std::exchange(entry.call, std::nullopt);
}

void Provided_service::send_reply(std::uint16_t call_id, std::uint16_t method_id, std::uint8_t code,
                                  Serialized_payload payload)
{
    send_message(protocol::method_reply,
                 protocol::Method_reply{m_required_handle, method_id, call_id, code, std::move(payload)});
}

void Provided_service::reply(std::size_t index, std::uint16_t call_id, std::uint16_t method_id, std::uint8_t code,
                             Serialized_payload payload)
{
    if (index >= m_pending_calls.size()) {
        return;
    }
    auto& entry = m_pending_calls[index];
    if (!entry.in_use || entry.call_id != call_id) {
        return;
    }
    auto finished = free_entry(entry);
    send_reply(call_id, method_id, code, std::move(payload));
}

void Provided_service::call_method_no_reply(std::uint16_t method_id, Serialized_payload payload)
{
    auto call = m_dispatcher->call_method(method_id, std::move(payload), {});
    (void)call;
}

void Provided_service::cancel_method_call(std::uint16_t call_id, std::uint16_t method_id)
{
    for (auto& entry : m_pending_calls) {
        if (!entry.in_use || entry.call_id != call_id) {
            continue;
        }
        free_entry(entry).reset();
        send_reply(call_id, method_id, protocol::return_code_cancelled, Serialized_payload{});
        return;
    }
}

void Provided_service::event_updated(std::uint16_t event_id, Serialized_payload payload, bool requested)
{
    if (!m_started) {
        return;
    }
    send_message(requested ? protocol::update_requested_event : protocol::update_event,
                 protocol::Event_update{m_required_handle, event_id, std::move(payload)});
}

void Provided_service::event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state)
{
    if (!m_started) {
        return;
    }
    m_connection.rpc().invoke_impl(
        protocol::update_event_subscription_state,
        protocol::encode(protocol::Subscription_state{m_required_handle, event_id, static_cast<std::uint8_t>(state)}));
}

void Provided_service::service_state_changed(Service_state state, std::uint32_t value)
{
    if (!m_started) {
        return;
    }
    const protocol::Handles handles{m_required_handle, m_provided_handle};
    switch (static_cast<std::uint8_t>(state)) {
    case 1:
        m_connection.rpc().invoke_impl(
            protocol::connect_result,
            protocol::encode(protocol::Connect_result{m_required_handle, m_provided_handle, value,
                                                      m_dispatcher->get_service_interface_description().value()}));
        break;
    case 2:
        m_connection.rpc().invoke_impl(protocol::start_offer, protocol::encode(handles));
        break;
    case 3:
        m_connection.rpc().invoke_impl(protocol::stop_offer, protocol::encode(handles));
        break;
    case 0:
        m_connection.rpc().invoke_impl(protocol::disconnect, protocol::encode(handles));
        // Destroys nothing yet: the stop keeps this service until the
        // dispatcher has stopped.
        m_connection.stop_service(m_provided_handle);
        break;
    default:
        break;
    }
}

} // namespace oz::com::bridge::ipc
