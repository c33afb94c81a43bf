#pragma once

// The offer machine of one provided service instance and the subscriptions
// of its remote clients.
//
//   Down --start_offer--> Initial_wait --timer--> Repetition (N offers, waits
//   base, 2 base, 4 base ...) --timer--> Main (one offer, then one per cyclic
//   delay); stop_offer or reset return to Down from anywhere, and clear the
//   clients.
//
// A subscription lives in its client's node until its TTL runs out, a stop
// subscribe, a reboot of the client or the end of the offer. A node exists
// only while it has had a subscription accepted and not yet ended by TTL or
// stop subscribe: a stop subscribe or a refused one leaves nothing, so
// senders cannot pin the node tables. Its TTL timer
// erases it, so the timer's callback keeps what it needs in its own closure
// and touches nothing of the subscription afterwards.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "oz/com/bridge/someip/sd/communication/communication.h"
#include "oz/com/bridge/someip/sd/provided_service.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::someip::sd::provided_service {

class Component : public sd::Provided_service {};

// One client's subscription of one eventgroup.
class Eventgroup_subscription {
public:
    Eventgroup_subscription(std::unique_ptr<oz::com::service::chrono::Timer> timer, std::function<void()> expire,
                            std::unique_ptr<Provided_service::Eventgroup_subscription> subscription);

    // Restarts the TTL; 0xFFFFFF never expires.
    void subscribe_indication(const Subscribe_entry& entry);
    const Provided_service::Eventgroup_subscription& subscription() const { return *m_subscription; }

private:
    std::unique_ptr<oz::com::service::chrono::Timer> m_timer;
    std::function<void()> m_expire;
    std::unique_ptr<Provided_service::Eventgroup_subscription> m_subscription;
};

class Component_impl final : public Component {
public:
    Component_impl(std::shared_ptr<communication::Communication> communication,
                   std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                   const Provided_service_config& config, std::shared_ptr<oz::com::service::logging::Logger> logger);

    void find_indication(const Find_entry& entry) override;
    void subscribe_indication(const Subscribe_entry& entry) override;
    void start_offer(Subscription_factory factory, const oz::com::service::net::Endpoint& endpoint) override;
    void stop_offer() override;
    Machine_state state() const override { return m_state; }
    void reset() override;

    std::size_t client_count() const { return m_clients.size(); }

    // The subscriptions of one remote client, dropped together when it
    // reboots.
    class Client_node {
    public:
        Client_node(std::shared_ptr<oz::com::service::chrono::Timer_factory> timers, Subscription_factory factory,
                    communication::Communication& communication, const std::shared_ptr<protocol::Remote_client>& remote,
                    std::function<void()> on_empty);

        // The subscription of the entry's eventgroup, made through the
        // factory if there is none yet; null when the factory refuses.
        provided_service::Eventgroup_subscription* start_subscription(const Subscribe_entry& entry);
        void stop_subscription(std::uint16_t eventgroup_id) { m_eventgroups.erase(eventgroup_id); }
        std::size_t size() const { return m_eventgroups.size(); }

    private:
        std::shared_ptr<oz::com::service::chrono::Timer_factory> m_timers;
        Subscription_factory m_factory;
        // Called when the last subscription has run out; may destroy the
        // node.
        std::function<void()> m_on_empty;
        std::unique_ptr<communication::Communication::Reboot_handler_registration> m_reboot;
        std::map<std::uint16_t, std::unique_ptr<provided_service::Eventgroup_subscription>> m_eventgroups;
    };

private:
    struct Client {
        std::shared_ptr<protocol::Remote_client> remote;
        std::unique_ptr<Client_node> node;
    };

    serialization::Offer_service_entry offer_entry(std::uint32_t ttl) const;
    void send_offer(std::uint32_t ttl);
    void on_timer();
    void selftransition_repetition();
    void selftransition_main();
    void leave(bool send_stop);
    void drop_if_empty(const protocol::Remote_client* remote);

    std::shared_ptr<communication::Communication> m_communication;
    std::shared_ptr<oz::com::service::chrono::Timer_factory> m_timers;
    Provided_service_config m_config;
    std::unique_ptr<oz::com::service::chrono::Timer> m_timer;
    Machine_state m_state{Machine_state::Down};
    oz::com::service::net::Endpoint m_endpoint;
    std::uint32_t m_counter{0};
    Subscription_factory m_factory;
    std::map<const protocol::Remote_client*, Client> m_clients;
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
};

std::unique_ptr<Component_impl> create_component(std::shared_ptr<communication::Communication> communication,
                                                 std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                                 const Provided_service_config& config,
                                                 std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::bridge::someip::sd::provided_service
