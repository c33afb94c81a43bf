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
#include "provided_service_calls.h"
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
      m_provided_handle(provided_handle),
      m_calls(std::make_shared<Provided_service_calls>(connection.rpc_connection(), m_call_budget, required_handle)),
      m_rpc(connection.rpc_connection())
{
    m_dispatcher = factory->create_gateway_service_dispatcher(*this, handle, std::move(event_serialization_types));
    m_dispatcher->set_identity(m_connection.remote_identity());
    // The reply handlers below are safe on any thread, and calls come in
    // from the frame handler, outside the dispatcher's own callbacks.
    m_dispatcher->set_thread_safe_client();
}

template <typename Message>
void Provided_service::send_message(std::uint16_t method_id, const Message& message)
{
    protocol::send(m_connection.rpc(), method_id, message);
}

Provided_service::~Provided_service()
{
    // A reply still coming finds nothing to answer.
    m_calls->detach();
    let_go_of_subscriptions();
}

void Provided_service::let_go_of_subscriptions()
{
    if (!m_subscribed_events.empty()) {
        m_rpc->let_go(m_subscribed_events.size());
        m_subscribed_events.clear();
    }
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
    // Its subscriptions end with it.
    let_go_of_subscriptions();
    return m_dispatcher->stop();
}

void Provided_service::set_request(std::string service_id, std::string instance_id)
{
    m_requested_service = std::move(service_id);
    m_requested_instance = std::move(instance_id);
}

bool Provided_service::serves(const std::string& service_id, const std::string& instance_id) const
{
    return m_requested_service == service_id && m_requested_instance == instance_id;
}

void Provided_service::answer_again()
{
    if (!m_started || !m_connected) {
        // The first answer is still to come, and answers both.
        return;
    }
    m_connection.rpc().invoke_impl(
        protocol::connect_result,
        protocol::encode(protocol::Connect_result{m_required_handle, m_provided_handle, m_serialization_type,
                                                  m_dispatcher->get_service_interface_description().value()}));
    if (m_offered) {
        m_connection.rpc().invoke_impl(protocol::start_offer,
                                       protocol::encode(protocol::Handles{m_required_handle, m_provided_handle}));
    }
}

void Provided_service::subscribe_event(std::uint16_t event_id, bool update_on_subscription)
{
    // A consumer that holds a subscription is served by this connection:
    // its place is not handed over. Ids beyond the interface hold nothing,
    // so the list stays as short as the interface's events.
    if (m_started && event_id < m_dispatcher->get_service_interface_description().event_id_bound &&
        std::find(m_subscribed_events.begin(), m_subscribed_events.end(), event_id) == m_subscribed_events.end()) {
        m_subscribed_events.push_back(event_id);
        m_rpc->hold();
    }
    m_dispatcher->subscribe_event(event_id, update_on_subscription);
}

void Provided_service::unsubscribe_event(std::uint16_t event_id)
{
    const auto found = std::find(m_subscribed_events.begin(), m_subscribed_events.end(), event_id);
    if (found != m_subscribed_events.end()) {
        m_subscribed_events.erase(found);
        m_rpc->let_go();
    }
    m_dispatcher->unsubscribe_event(event_id);
}

void Provided_service::request_event_update(std::uint16_t event_id) { m_dispatcher->request_event_update(event_id); }

void Provided_service::call_method(std::uint16_t call_id, std::uint16_t method_id, Serialized_payload payload)
{
    const auto opened = m_calls->open(call_id);
    if (!opened) {
        if (m_call_budget->first_refusal()) {
            m_logger->log(incidents::provided_call_limit_reached, std::to_string(m_call_budget->limit()));
        }
        m_calls->refuse(call_id, method_id, nx::com::runtime::reply_code_call_rejected);
        m_calls->release_answered();
        return;
    }
    // Packed into 24 bytes, so the reply handler keeps it without an
    // allocation of its own; the table never holds 2^32 calls.
    const auto index = static_cast<std::uint32_t>(*opened);
    auto handler = [calls = m_calls, index, call_id, method_id](std::uint8_t code, Serialized_payload result) {
        calls->answer(index, call_id, method_id, code, std::move(result));
    };
    auto call = m_dispatcher->call_method(method_id, std::move(payload), std::move(handler));
    // A call the dispatcher refuses (a method id beyond the provider's
    // interface from a consumer built for a newer one, access denied) has no
    // handle and no reply coming; it is answered as the local path answers a
    // call nobody takes.
    auto refused = [calls = m_calls, index, call_id, method_id] {
        calls->answer(index, call_id, method_id, nx::com::runtime::reply_code_service_not_available,
                      Serialized_payload{});
    };
    if (!call.valid()) {
        refused();
        m_calls->release_answered();
        return;
    }
    // Past the check above nothing here answers a refusal: the continuation
    // takes the table's reference over instead of sharing it once more.
    auto held = call.then([refused = std::move(refused)](nx::com::Future<std::shared_ptr<Method_call>>&& done) {
        std::shared_ptr<Method_call> handle;
        try {
            handle = done.get();
        } catch (...) {}
        if (!handle) {
            refused();
        }
        return handle;
    });
    // A reply (or cancel) that came before this point has freed the entry
    // already; the call is then over and its handle not wanted.
    m_calls->keep(index, call_id, std::move(held));
    // The calls answered before this one go only now that it is on its way.
    m_calls->release_answered();
}

void Provided_service::call_method_no_reply(std::uint16_t method_id, Serialized_payload payload)
{
    auto call = m_dispatcher->call_method(method_id, std::move(payload), {});
    (void)call;
}

void Provided_service::cancel_method_call(std::uint16_t call_id, std::uint16_t method_id)
{
    m_calls->answer_call_id(call_id, method_id, protocol::return_code_cancelled);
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
        m_connected = true;
        m_serialization_type = value;
        m_connection.rpc().invoke_impl(
            protocol::connect_result,
            protocol::encode(protocol::Connect_result{m_required_handle, m_provided_handle, value,
                                                      m_dispatcher->get_service_interface_description().value()}));
        break;
    case 2:
        m_offered = true;
        m_connection.rpc().invoke_impl(protocol::start_offer, protocol::encode(handles));
        break;
    case 3:
        m_offered = false;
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
