#pragma once

#include <cstdint>
#include <vector>

#include "nx/com/runtime/event_state.h"

namespace oz::com::connector {

class Client_connection;

// Subscribers and pending update requests of one event of an offered
// instance. Worker thread only.
struct Event_subscription_state {
    explicit Event_subscription_state(std::uint16_t event_id);

    // True for the first subscriber. A subscriber joining an event already
    // subscribed hears so at once.
    bool subscribe(Client_connection& connection, bool update_on_subscription);
    // True when the last subscriber left; the state is then not subscribed
    // until the service confirms the next subscription. Also drops a pending
    // request.
    bool unsubscribe(Client_connection& connection);
    // True for the first waiting connection.
    bool request_update(Client_connection& connection);
    void remove_requester(Client_connection& connection);
    // Tells every subscriber of a change; not_subscribed empties both lists.
    // Subscribed without a subscriber changes nothing.
    void update_subscription_state(nx::com::runtime::Event_state new_state);
    bool update_on_subscription_requested() const;
    bool is_subscriber(const Client_connection* connection) const;

    std::uint16_t id;
    nx::com::runtime::Event_state state{nx::com::runtime::Event_state::not_subscribed};
    bool update_on_subscription{false};
    std::vector<Client_connection*> subscribers;
    std::vector<Client_connection*> update_requesters;
};

} // namespace oz::com::connector
