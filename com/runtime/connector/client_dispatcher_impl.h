#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/connector/method_call_handler.h"
#include "oz/com/connector/service_interface_description.h"
#include "oz/com/connector/service_registry.h"
#include "oz/com/service/logging/fwd.h"
#include "event_subscription_state.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::connector {

class Client_connection;
class Client_dispatcher_connection;
class Service;
class Service_connector_impl;
class Service_dispatcher_connection;

// The provider side of one instance: registers it, lets consumers connect,
// keeps the subscriptions per event and fans samples out. Its state lives on
// the executor's thread; the public operations post their work there.
// Always owned by a std::shared_ptr.
class Client_dispatcher_impl final :
    public Gateway_client_dispatcher,
    public std::enable_shared_from_this<Client_dispatcher_impl> {
public:
    Client_dispatcher_impl(oz::com::service::logging::Logger& logger, Service_registry& registry, Service& service,
                           nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
                           std::vector<std::uint32_t> serialization_types, Service_interface_description description,
                           std::shared_ptr<oz::com::Task_executor> executor);
    ~Client_dispatcher_impl() override;

    Client_dispatcher_impl(const Client_dispatcher_impl&) = delete;
    Client_dispatcher_impl& operator=(const Client_dispatcher_impl&) = delete;

    nx::com::Future<void> start() override;
    nx::com::Future<void> stop() override;
    void update_event(std::uint16_t event_id, std::vector<nx::com::runtime::Serialized_payload> samples) override;
    void update_requested_event(std::uint16_t event_id,
                                std::vector<nx::com::runtime::Serialized_payload> samples) override;
    void update_event_subscription_state(std::uint16_t event_id, nx::com::runtime::Event_state state) override;
    void start_offer() override;
    void stop_offer() override;
    nx::com::Future<void> start_local() override;
    bool event_update_on_subscription_requested(std::uint16_t event_id) const override;
    // Access checks are made by a wrapper, not here.
    void set_identity(const oz::com::Identity& identity) override;

    Method_call_handler get_method_call_handler();
    Method_call_handler get_any_thread_method_call_handler();
    nx::com::runtime::Service_id get_service_id() const;
    Service_interface_description get_service_interface_description() const;
    // Drops the registration: withdraws the instance and ends the daemon
    // registration; later offers do nothing. Executor's thread only.
    void unregister_from_registry();

    // Called by consumers on the executor's thread.
    std::unique_ptr<Client_dispatcher_connection> connect(Service_dispatcher_connection& consumer,
                                                          const std::vector<std::uint32_t>& serialization_types);
    void subscribe(std::uint16_t event_id, bool update_on_subscription, Client_connection& connection);
    void unsubscribe(std::uint16_t event_id, Client_connection& connection);
    void request_event_update(std::uint16_t event_id, Client_connection& connection);
    void disconnect_client(Client_connection& connection);

private:
    using Promise_ptr = std::shared_ptr<nx::com::Promise<void>>;

    nx::com::Future<void> start_internal(Service_scope scope);
    void start_impl(Service_scope scope, const Promise_ptr& promise);
    void stop_impl(const Promise_ptr& promise);
    void start_offer_impl();
    void stop_offer_impl();
    void update_event_impl(std::uint16_t event_id, const std::vector<nx::com::runtime::Serialized_payload>& samples,
                           bool requested);
    void update_event_subscription_state_impl(std::uint16_t event_id, nx::com::runtime::Event_state state);
    void disconnect_clients();

    // Sends a sample to the subscribers, or to the waiting connections for a
    // requested one; either kind satisfies the pending requests.
    void deliver(std::uint16_t event_id, const std::vector<nx::com::runtime::Serialized_payload>& samples,
                 bool requested);
    nx::com::runtime::Event_state inform_service(std::uint16_t event_id, nx::com::runtime::Event_state state);
    std::uint32_t determine_common_serialization_type(const std::vector<std::uint32_t>& consumer_types) const;
    bool check_id(std::uint16_t event_id, std::uint16_t upper_bound,
                  const oz::com::service::logging::Incident& incident) const;
    bool is_connected(const Client_connection* connection) const;
    // The event's state while offered, else null.
    Event_subscription_state* event_state(std::uint16_t event_id);

    oz::com::service::logging::Logger& m_logger;
    Service& m_service;
    const std::shared_ptr<oz::com::Task_executor> m_executor;
    const std::vector<std::uint32_t> m_serialization_types;
    const Service_interface_description m_interface_description;
    std::shared_ptr<Service_connector_impl> m_service_connector;
    const nx::com::runtime::Service_id m_service_id;
    const nx::com::runtime::Instance_id m_instance_id;
    std::vector<Client_connection*> m_clients;
    std::vector<Event_subscription_state> m_events;
    Service_registry& m_registry;
    std::shared_ptr<Service_registry::Service_state_control> m_registration;
};

} // namespace oz::com::connector
