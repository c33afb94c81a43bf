#pragma once

// One remote service instance as seen by its user: up while the offering
// node's offers keep coming, down on a stop offer, offer TTL expiry or reboot
// of that node. Requested eventgroups are subscribed when offers arrive and
// follow their acknowledgements.
//
// The service-down callback and the state callbacks may release the object
// that calls them (the owner drops a service that went down). They are
// therefore called last, from a copy, and nothing of the caller is touched
// afterwards.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "oz/com/bridge/someip/sd/communication/communication.h"
#include "oz/com/bridge/someip/sd/required_service.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::someip::sd::required_service {

class Component_impl;

class Requested_eventgroup_impl final : public Required_service::Eventgroup_subscription {
public:
    Requested_eventgroup_impl(Component_impl& owner, std::weak_ptr<bool> owner_alive,
                              std::unique_ptr<oz::com::service::chrono::Timer> timer, std::uint32_t ttl,
                              Required_service::State_callback callback, serialization::Subscribe_entry entry);
    ~Requested_eventgroup_impl() override;

    void subscribe_ack_indication(const Subscribe_ack_entry& entry);
    // Queues the subscribe for the offering node; on the offer-triggered
    // path a subscribe still waiting for its acknowledgement is withdrawn
    // first.
    void send_subscribe(bool offer_triggered);

private:
    void unsubscribed();

    // The owner may go first (its user dropped it on service down); then the
    // subscription has nothing left to withdraw.
    Component_impl& m_owner;
    std::weak_ptr<bool> m_owner_alive;
    std::uint32_t m_ttl;
    Required_service::State_callback m_callback;
    serialization::Subscribe_entry m_entry;
    bool m_sent{false};
    bool m_acknowledged{false};
    bool m_outstanding{false};
    std::unique_ptr<oz::com::service::chrono::Timer> m_timer;
};

class Component_impl final : public Required_service {
public:
    Component_impl(std::shared_ptr<communication::Communication> communication,
                   std::shared_ptr<oz::com::service::chrono::Timer_factory> timers, Required_service_config config,
                   const Offer_entry& offer, std::function<void()> service_down,
                   std::shared_ptr<oz::com::service::logging::Logger> logger);

    void offer_indication(const Offer_entry& entry) override;
    void subscribe_ack_indication(const Subscribe_ack_entry& entry) override;
    std::unique_ptr<Eventgroup_subscription>
    request_eventgroup(Eventgroup_request request, State_callback callback,
                       nx::com::optional<oz::com::service::net::Endpoint> udp_endpoint,
                       nx::com::optional<oz::com::service::net::Endpoint> tcp_endpoint) override;

    bool is_up() const { return m_up; }

private:
    friend class Requested_eventgroup_impl;

    void service_up(const Offer_entry& entry);
    void service_down();
    void send_all_subscribes(bool offer_triggered);
    void send_subscribes_with_response_delay_and_second_chance();
    void send_subscribes_delayed(std::uint32_t milliseconds);
    // Queues one subscribe entry for the offering node while the service is
    // up; dropped otherwise.
    void queue_subscribe(const serialization::Subscribe_entry& entry);
    void release(std::uint16_t eventgroup_id, bool sent, const serialization::Subscribe_entry& entry);

    Required_service_config m_config;
    std::shared_ptr<protocol::Remote_client> m_node;
    std::uint16_t m_service_id;
    std::uint8_t m_major_version;
    std::uint16_t m_instance_id;
    std::uint32_t m_second_chance_horizon;
    std::shared_ptr<communication::Communication> m_communication;
    std::shared_ptr<oz::com::service::chrono::Timer_factory> m_timers;
    std::function<void()> m_service_down;
    std::unique_ptr<communication::Communication::Reboot_handler_registration> m_reboot;
    std::map<std::uint16_t, Requested_eventgroup_impl*> m_eventgroups;
    std::unique_ptr<oz::com::service::chrono::Timer> m_offer_timer;
    std::unique_ptr<oz::com::service::chrono::Timer> m_subscribe_timer;
    bool m_up{false};
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::shared_ptr<bool> m_alive{std::make_shared<bool>(true)};
};

std::unique_ptr<Component_impl> create_component(std::shared_ptr<communication::Communication> communication,
                                                 std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                                 Required_service_config config, const Offer_entry& offer,
                                                 std::function<void()> service_down,
                                                 std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::bridge::someip::sd::required_service
