/*
 * Passes calls both ways between one consumer and the client dispatcher. Calls from the consumer
 * lock the weak dispatcher pointer for the length of the call, and most hand over *this so that
 * the dispatcher knows whom to serve. Calls from the dispatcher go straight to the consumer's
 * interface, held as a plain reference that must stay valid as long as such calls can come.
 */
#include "client_connection.h"

#include <algorithm>
#include <utility>

#include "caller_numbers.h"
#include "client_dispatcher_impl.h"

namespace oz::com::connector {

// The identity is asked for and the number drawn once, here, so caller() gives the same answer for
// the connection's whole life.
Client_connection::Client_connection(std::weak_ptr<Client_dispatcher_impl> dispatcher,
                                     Service_dispatcher_connection& connection, std::uint32_t serialization_type)
    : m_dispatcher(std::move(dispatcher)), m_connection(connection),
      m_serialization_type(serialization_type), m_caller{connection.consumer_identity(), next_connection_number()}
{}

Client_connection::~Client_connection()
{
    // The members still exist here, so the dispatcher gets a usable reference. The lock fails once
    // the dispatcher's last owner has let go, even while its own destructor runs.
    if (auto dispatcher = m_dispatcher.lock()) {
        dispatcher->disconnect_client(*this);
    }
}

void Client_connection::subscribe(std::uint16_t event_id, bool update_on_subscription)
{
    m_thread_check.assert_on_owner_thread();
    if (auto dispatcher = m_dispatcher.lock()) {
        dispatcher->subscribe(event_id, update_on_subscription, *this);
    }
}

void Client_connection::unsubscribe(std::uint16_t event_id)
{
    m_thread_check.assert_on_owner_thread();
    if (auto dispatcher = m_dispatcher.lock()) {
        dispatcher->unsubscribe(event_id, *this);
    }
}

void Client_connection::request_event_update(std::uint16_t event_id)
{
    m_thread_check.assert_on_owner_thread();
    if (auto dispatcher = m_dispatcher.lock()) {
        dispatcher->request_event_update(event_id, *this);
    }
}

Method_call_handler Client_connection::get_method_call_handler()
{
    if (auto dispatcher = m_dispatcher.lock()) {
        return dispatcher->get_method_call_handler();
    }
    return {};
}

Method_call_handler Client_connection::get_any_thread_method_call_handler()
{
    m_thread_check.assert_on_owner_thread();
    if (auto dispatcher = m_dispatcher.lock()) {
        return dispatcher->get_any_thread_method_call_handler();
    }
    return {};
}

std::uint32_t Client_connection::get_serialization_type() const { return m_serialization_type; }

Caller Client_connection::caller() const { return m_caller; }

Service_interface_description Client_connection::get_service_interface_description() const
{
    if (auto dispatcher = m_dispatcher.lock()) {
        return dispatcher->get_service_interface_description();
    }
    return {};
}

void Client_connection::event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state)
{
    m_thread_check.assert_on_owner_thread();
    // The consumer may destroy this object inside the call, so no member may be used after it.
    m_connection.event_state_changed(event_id, state);
}

void Client_connection::event_updated(std::uint16_t event_id,
                                      const std::vector<nx::com::runtime::Serialized_payload>& samples, bool requested)
{
    m_thread_check.assert_on_owner_thread();
    // The first sample of the matching type goes out. With types 1 and 2 in the list, a type 2
    // connection gets the second sample and a type 3 connection is not called.
    const auto it = std::find_if(samples.begin(), samples.end(), [this](const auto& sample) {
        return sample.serialization_type == m_serialization_type;
    });
    if (it != samples.end()) {
        m_connection.event_updated(event_id, *it, requested);
    }
}

void Client_connection::disconnect_service()
{
    m_thread_check.assert_on_owner_thread();
    m_connection.disconnect_service();
}

void Client_connection::start_offer()
{
    m_thread_check.assert_on_owner_thread();
    m_connection.start_offer();
}

void Client_connection::stop_offer()
{
    m_thread_check.assert_on_owner_thread();
    m_connection.stop_offer();
}

} // namespace oz::com::connector
