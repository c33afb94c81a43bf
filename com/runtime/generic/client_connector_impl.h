#pragma once

#include <cstdint>
#include <memory>

#include "nx/com/optional.h"
#include "nx/com/runtime/client_connector.h"
#include "nx/com/runtime/connector_configuration.h"
#include "oz/com/connector/client.h"

namespace oz::com::connector {
class Service_dispatcher;
} // namespace oz::com::connector

namespace nx::com::runtime {

class Component_impl;

// The consumer side of one found service instance: owns the service
// dispatcher that reaches the instance, turns reply codes into results and
// passes the dispatcher's callbacks to the user's Client. No lock: the owner
// does not run its operations concurrently with each other or with a
// completing stop.
class Client_connector_impl :
    public Client_connector,
    public oz::com::connector::Client,
    public std::enable_shared_from_this<Client_connector_impl> {
public:
    explicit Client_connector_impl(Component_impl& component);
    ~Client_connector_impl() override;

    Client_connector_impl(const Client_connector_impl&) = delete;
    Client_connector_impl& operator=(const Client_connector_impl&) = delete;

    Return_code configure(const Client_connector_configuration& configuration) override;
    // A dispatcher of an earlier start is let go once its own stop has
    // completed.
    nx::com::Future<Return_code> start(nx::com::runtime::Client& client, const Service_handle& handle) override;
    nx::com::Future<void> stop() override;
    Return_code subscribe_event(std::uint16_t event_id, bool update_on_subscription) override;
    Return_code unsubscribe_event(std::uint16_t event_id) override;
    nx::com::Future<Method_result> call_method(std::uint16_t method_id, const Serialized_payload& payload,
                                               Method_call_mode::Normal_tag) override;
    nx::com::Future<Method_result> call_method(std::uint16_t method_id, const Serialized_payload& payload,
                                               Method_call_mode::Fire_and_forget_tag) override;

    // Called by the service dispatcher.
    void service_state_changed(nx::com::runtime::Client::Service_state state, std::uint32_t value) override;
    void event_state_changed(std::uint16_t event_id, Event_state state) override;
    void event_updated(std::uint16_t event_id, Serialized_payload payload, bool requested) override;

private:
    Component_impl& component;
    nx::com::optional<Client_connector_configuration> configuration;
    nx::com::runtime::Client* client{nullptr};
    // Set from start until a stop completes.
    std::shared_ptr<oz::com::connector::Service_dispatcher> dispatcher;
};

} // namespace nx::com::runtime
