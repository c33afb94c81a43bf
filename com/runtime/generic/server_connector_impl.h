#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nx/com/optional.h"
#include "nx/com/runtime/connector_configuration.h"
#include "nx/com/runtime/server_connector.h"
#include "oz/com/connector/service.h"

namespace oz::com::connector {
class Client_dispatcher;
} // namespace oz::com::connector

namespace nx::com::runtime {

class Component_impl;
class Server;

// The provider side of one service instance: owns the client dispatcher that
// serves the instance's consumers, passes their calls and subscriptions to the
// program's Server and the program's replies and samples back. No lock: the
// program does not run configure, start and stop concurrently with anything.
class Server_connector_impl :
    public Server_connector,
    public oz::com::connector::Service,
    public std::enable_shared_from_this<Server_connector_impl> {
public:
    explicit Server_connector_impl(Component_impl& component);
    ~Server_connector_impl() override;

    Server_connector_impl(const Server_connector_impl&) = delete;
    Server_connector_impl& operator=(const Server_connector_impl&) = delete;

    Return_code configure(const Server_connector_configuration& configuration) override;
    nx::com::Future<Return_code> start(Server& server, const Instance_id& instance) override;
    nx::com::Future<void> stop() override;
    Return_code update_event_subscription(std::uint16_t event_id, Event_state state) override;
    Return_code update_event(std::uint16_t event_id, const std::vector<Serialized_payload>& samples) override;
    Return_code update_requested_event(std::uint16_t event_id, const std::vector<Serialized_payload>& samples) override;
    Return_code start_offer() override;
    Return_code stop_offer() override;

    // Called by the client dispatcher.
    oz::com::connector::Method_call_handler get_method_call_handler() override;
    // Always answers not_subscribed: the program confirms a subscription
    // itself through update_event_subscription.
    Event_state event_subscription_changed(std::uint16_t event_id, Event_state state) override;
    // Always answers with no samples: the program answers later through
    // update_requested_event.
    std::vector<Serialized_payload> request_event_update(std::uint16_t event_id) override;
    void set_event_serialization_types(std::uint16_t event_id,
                                       const std::vector<std::uint32_t>& serialization_types) override;

private:
    Component_impl& component;
    nx::com::optional<Server_connector_configuration> configuration;
    Server* server{nullptr};
    // Set while started.
    std::shared_ptr<oz::com::connector::Client_dispatcher> dispatcher;
};

} // namespace nx::com::runtime
