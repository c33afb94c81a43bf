// Event paths of the client dispatcher: subscriptions, update requests and
// the fan-out of samples.

#include <algorithm>
#include <utility>

#include "client_connection.h"
#include "client_dispatcher_impl.h"
#include "id_check.h"
#include "oz/com/connector/service.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/task_executor.h"

namespace oz::com::connector {

namespace {

using oz::com::service::logging::Incident;

constexpr Incident incident_subscribe{0x0401, "subscribe_event: invalid id! (client_dispatcher)"};
constexpr Incident incident_unsubscribe{0x0501, "unsubscribe_event: invalid id! (client_dispatcher)"};
constexpr Incident incident_request_update{0x0601, "request_event_update: invalid id! (client_dispatcher)"};
constexpr Incident incident_update_event{0x2001, "update_event: invalid id!"};
constexpr Incident incident_update_requested_event{0x2101, "update_requested_event: invalid id!"};
constexpr Incident incident_update_subscription_state{0x2201, "update_event_subscription_state: invalid id!"};

} // namespace

// The bound is exclusive: with a bound of 3, ids 0 to 2 pass, and 3 is logged with the given
// incident and refused.
bool Client_dispatcher_impl::check_id(std::uint16_t event_id, std::uint16_t upper_bound, const Incident& incident) const
{
    if (event_id < upper_bound) {
        return true;
    }
    m_logger.log(incident,
                 invalid_id_detail(event_id, upper_bound, m_service_id.to_string(), m_instance_id.to_string()));
    return false;
}

// Returns null when there is no state for the id, which can happen even for an id that passed
// check_id, because m_events has a size of its own. The pointer leads into m_events, so look it up
// again after any call that can run consumer or service code.
Event_subscription_state* Client_dispatcher_impl::event_state(std::uint16_t event_id)
{
    return event_id < m_events.size() ? &m_events[event_id] : nullptr;
}

void Client_dispatcher_impl::subscribe(std::uint16_t event_id, bool update_on_subscription,
                                       Client_connection& connection)
{
    if (!check_id(event_id, m_interface_description.event_id_bound, incident_subscribe)) {
        return;
    }
    auto* state = event_state(event_id);
    // False ends the call here, without telling the service. True means the service may have to be
    // informed, if a subscriber is still there below.
    if (state == nullptr || !state->subscribe(connection, update_on_subscription)) {
        return;
    }
    // The new subscriber may have left again while it was told the state.
    state = event_state(event_id);
    if (state == nullptr || state->subscribers.empty()) {
        return;
    }
    // Only an immediate answer of subscribed is passed on to the subscribers here. Any other
    // answer leaves their state as it is, and a later one can arrive through
    // update_event_subscription_state. The state is looked up again because the service was called
    // in between.
    if (inform_service(event_id, nx::com::runtime::Event_state::subscribed) ==
        nx::com::runtime::Event_state::subscribed) {
        if (auto* current = event_state(event_id)) {
            current->update_subscription_state(nx::com::runtime::Event_state::subscribed);
        }
    }
}

void Client_dispatcher_impl::unsubscribe(std::uint16_t event_id, Client_connection& connection)
{
    if (!check_id(event_id, m_interface_description.event_id_bound, incident_unsubscribe)) {
        return;
    }
    auto* state = event_state(event_id);
    // The service is told only when the state's unsubscribe returns true; its answer is not needed
    // here.
    if (state != nullptr && state->unsubscribe(connection)) {
        inform_service(event_id, nx::com::runtime::Event_state::not_subscribed);
    }
}

void Client_dispatcher_impl::request_event_update(std::uint16_t event_id, Client_connection& connection)
{
    if (!check_id(event_id, m_interface_description.event_id_bound, incident_request_update)) {
        return;
    }
    auto* state = event_state(event_id);
    if (state == nullptr || !state->request_update(connection)) {
        return;
    }
    // Only the first waiting connection asks; the others share the answer.
    auto values = m_service.request_event_update(event_id);
    // An empty result leaves the requesters waiting, since only deliver clears them; the answer
    // can then come later through update_requested_event.
    if (!values.empty()) {
        deliver(event_id, values, true);
    }
}

nx::com::runtime::Event_state Client_dispatcher_impl::inform_service(std::uint16_t event_id,
                                                                     nx::com::runtime::Event_state state)
{
    // The serialization types are set before the service hears of the change, so that samples it
    // sends from inside event_subscription_changed can already use them. Any state other than
    // subscribed empties the list.
    if (state == nx::com::runtime::Event_state::subscribed) {
        m_service.set_event_serialization_types(event_id, m_serialization_types);
    } else {
        m_service.set_event_serialization_types(event_id, {});
    }
    return m_service.event_subscription_changed(event_id, state);
}

void Client_dispatcher_impl::update_event(std::uint16_t event_id,
                                          std::vector<nx::com::runtime::Serialized_payload> samples)
{
    if (!check_id(event_id, m_interface_description.event_id_bound, incident_update_event)) {
        return;
    }
    // The id is checked on the calling thread, but the event state is touched only in the posted
    // task. The task owns the samples, as it outlives this call, and holds the dispatcher weakly,
    // so a task still queued does not keep it alive and does nothing once it is gone.
    m_executor->post([weak_self = weak_from_this(), event_id, samples = std::move(samples)] {
        if (auto self = weak_self.lock()) {
            self->update_event_impl(event_id, samples, false);
        }
    });
}

void Client_dispatcher_impl::update_requested_event(std::uint16_t event_id,
                                                    std::vector<nx::com::runtime::Serialized_payload> samples)
{
    if (!check_id(event_id, m_interface_description.event_id_bound, incident_update_requested_event)) {
        return;
    }
    m_executor->post([weak_self = weak_from_this(), event_id, samples = std::move(samples)] {
        if (auto self = weak_self.lock()) {
            self->update_event_impl(event_id, samples, true);
        }
    });
}

void Client_dispatcher_impl::update_event_impl(std::uint16_t event_id,
                                               const std::vector<nx::com::runtime::Serialized_payload>& samples,
                                               bool requested)
{
    // Samples arriving while the instance is not offered are dropped.
    if (event_state(event_id) != nullptr) {
        deliver(event_id, samples, requested);
    }
}

void Client_dispatcher_impl::deliver(std::uint16_t event_id,
                                     const std::vector<nx::com::runtime::Serialized_payload>& samples, bool requested)
{
    auto* state = event_state(event_id);
    if (state == nullptr) {
        return;
    }
    // A copy, because consumers may subscribe, unsubscribe or request again while the loop runs.
    // With A and B subscribed and B waiting for an update, a requested sample goes to B alone and
    // an ordinary one to both; either way the waiting list ends up empty.
    const auto targets = requested ? state->update_requesters : state->subscribers;
    // Cleared before anybody is called, so that a request made while the
    // sample goes out waits for the next answer instead of being lost.
    state->update_requesters.clear();
    for (auto* target : targets) {
        // A consumer may release its own or another connection meanwhile.
        if (is_connected(target)) {
            target->event_updated(event_id, samples, requested);
        }
    }
}

void Client_dispatcher_impl::update_event_subscription_state(std::uint16_t event_id,
                                                             nx::com::runtime::Event_state state)
{
    if (!check_id(event_id, m_interface_description.event_id_bound, incident_update_subscription_state)) {
        return;
    }
    // Posted like the samples, so state changes and samples are handled by the same executor.
    m_executor->post([weak_self = weak_from_this(), event_id, state] {
        if (auto self = weak_self.lock()) {
            self->update_event_subscription_state_impl(event_id, state);
        }
    });
}

void Client_dispatcher_impl::update_event_subscription_state_impl(std::uint16_t event_id,
                                                                  nx::com::runtime::Event_state state)
{
    auto* event = event_state(event_id);
    if (event == nullptr) {
        return;
    }
    event->update_subscription_state(state);
    // With not_subscribed, the service also gets its serialization types emptied and the change
    // reported back through inform_service. The event pointer is not used again after the update
    // above.
    if (state == nx::com::runtime::Event_state::not_subscribed) {
        inform_service(event_id, nx::com::runtime::Event_state::not_subscribed);
    }
}

bool Client_dispatcher_impl::event_update_on_subscription_requested(std::uint16_t event_id) const
{
    // Makes its own range check, as event_state is not const; an id without state gives false and
    // logs nothing.
    return event_id < m_events.size() && m_events[event_id].update_on_subscription_requested();
}

} // namespace oz::com::connector
