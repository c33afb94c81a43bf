#include "event_subscription_state.h"

#include <algorithm>

#include "client_connection.h"

namespace oz::com::connector {

namespace {

bool contains(const std::vector<Client_connection*>& list, const Client_connection* connection)
{
    return std::find(list.begin(), list.end(), connection) != list.end();
}

} // namespace

Event_subscription_state::Event_subscription_state(std::uint16_t event_id) : id(event_id)
{
    subscribers.reserve(2);
    update_requesters.reserve(2);
}

bool Event_subscription_state::subscribe(Client_connection& connection, bool update_on_subscription_wanted)
{
    update_on_subscription = update_on_subscription || update_on_subscription_wanted;
    if (contains(subscribers, &connection)) {
        return false;
    }
    const bool first = subscribers.empty();
    subscribers.push_back(&connection);
    if (state == nx::com::runtime::Event_state::subscribed) {
        connection.event_state_changed(id, state);
    }
    return first;
}

bool Event_subscription_state::unsubscribe(Client_connection& connection)
{
    const auto it = std::find(subscribers.begin(), subscribers.end(), &connection);
    if (it == subscribers.end()) {
        return false;
    }
    subscribers.erase(it);
    remove_requester(connection);
    if (!subscribers.empty()) {
        return false;
    }
    // The service hears that the subscription ended: the next one is
    // subscribed only once the service has taken it again. Told at once
    // from the old state, its subscriber could read subscribed while the
    // provider still drops what it sends.
    state = nx::com::runtime::Event_state::not_subscribed;
    return true;
}

bool Event_subscription_state::request_update(Client_connection& connection)
{
    if (contains(update_requesters, &connection)) {
        return false;
    }
    const bool first = update_requesters.empty();
    update_requesters.push_back(&connection);
    return first;
}

void Event_subscription_state::remove_requester(Client_connection& connection)
{
    std::erase(update_requesters, &connection);
}

void Event_subscription_state::update_subscription_state(nx::com::runtime::Event_state new_state)
{
    // A confirmation that comes when nobody subscribes any more confirms a
    // subscription the service has since been told to end.
    if (new_state == nx::com::runtime::Event_state::subscribed && subscribers.empty()) {
        return;
    }
    if (new_state != state) {
        state = new_state;
        // A subscriber may leave while the others are told.
        const auto targets = subscribers;
        for (auto* target : targets) {
            if (is_subscriber(target)) {
                target->event_state_changed(id, new_state);
            }
        }
    }
    if (new_state == nx::com::runtime::Event_state::not_subscribed) {
        subscribers.clear();
        update_requesters.clear();
    }
}

bool Event_subscription_state::update_on_subscription_requested() const { return update_on_subscription; }

bool Event_subscription_state::is_subscriber(const Client_connection* connection) const
{
    return contains(subscribers, connection);
}

} // namespace oz::com::connector
