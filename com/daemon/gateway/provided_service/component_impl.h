#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nx/com/runtime/client.h"
#include "nx/com/runtime/service_finder.h"
#include "objects.h"
#include "oz/com/bridge/someip/gateway/provided_service.h"
#include "oz/com/connector/client.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/service/chrono/timer.h"

namespace oz::com::bridge::someip::gateway::provided_service {

// Unavailable (not offered on SOME/IP), Offered while the local instance is
// offered, Stopped for good. While offered, SD offers it only once its server
// listens: until then the listen is tried again with a growing delay.
class Component_impl final : public Component, public oz::com::connector::Client {
public:
    enum class State : std::uint8_t { unavailable = 0, offered = 1, stopped = 2 };

    Component_impl(Configuration configuration, std::shared_ptr<oz::com::connector::Service_finder> finder,
                   std::shared_ptr<oz::com::connector::Service_dispatcher_factory> factory,
                   std::unique_ptr<protocol::Server> server, std::unique_ptr<sd::Provided_service> sd_service,
                   std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                   std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Component_impl() override;

    void start() override;
    nx::com::Future<void> stop() override;
    void find_indication(const sd::Find_entry& entry) override;
    void subscribe_indication(const sd::Subscribe_entry& entry) override;

    void service_state_changed(nx::com::runtime::Client::Service_state state, std::uint32_t value) override;
    void event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state) override;
    void event_updated(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload, bool requested) override;

    State state() const noexcept { return m_state; }

private:
    void service_found(nx::com::runtime::Service_handle handle);
    void service_available();
    void service_unavailable();
    void listen();
    void handle_request(protocol::Message_rx&& message, const std::shared_ptr<protocol::Remote_client>& sender);
    std::unique_ptr<sd::Provided_service::Eventgroup_subscription>
    create_subscription(std::uint16_t eventgroup_id, const nx::com::optional<oz::com::service::net::Endpoint>& udp,
                        const nx::com::optional<oz::com::service::net::Endpoint>& tcp);

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    State m_state{State::unavailable};
    Configuration m_configuration;
    std::shared_ptr<oz::com::connector::Service_finder> m_finder;
    std::shared_ptr<oz::com::connector::Service_dispatcher_factory> m_factory;
    std::unique_ptr<protocol::Server> m_server;
    std::unique_ptr<sd::Provided_service> m_sd_service;
    std::unique_ptr<oz::com::service::chrono::Timer> m_listen_retry;
    std::chrono::milliseconds m_listen_delay{protocol::listen_retry_first};
    bool m_listening{false};
    std::uint32_t m_serialization_type{nx::com::runtime::serialization_type_invalid};
    std::vector<Method> m_methods;
    std::vector<Event> m_events;
    std::vector<Eventgroup> m_eventgroups;
    std::shared_ptr<oz::com::connector::Gateway_service_dispatcher> m_dispatcher;
    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle> m_find;
    // Lives while the objects of one offer do: replies of calls made during
    // an earlier offer see it gone.
    std::shared_ptr<int> m_offer_token;
    // The sender of the subscribe being handled.
    const protocol::Remote_client* m_subscriber{nullptr};
    // Callbacks that may come after the component has gone check this.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace oz::com::bridge::someip::gateway::provided_service
