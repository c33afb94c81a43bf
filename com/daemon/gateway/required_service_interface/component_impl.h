#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "oz/com/bridge/someip/gateway/required_service_interface.h"
#include "service.h"

namespace oz::com::bridge::someip::gateway::required_service_interface {

class Component_impl final : public Component {
public:
    Component_impl(Configuration configuration,
                   std::shared_ptr<oz::com::connector::Client_dispatcher_factory> dispatchers,
                   std::shared_ptr<protocol::Client_factory> clients,
                   std::unique_ptr<sd::Required_service_interface> sd_interface,
                   std::shared_ptr<sd::Required_service_factory> sd_services,
                   std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                   std::shared_ptr<oz::com::service::iam::Component> access_control,
                   std::shared_ptr<oz::com::service::logging::Logger> logger);

    void start() override;
    void start_find() override;
    nx::com::Future<void> stop() override;
    void handle_offer(const sd::Offer_entry& entry) override;
    void handle_subscribe_ack(const sd::Subscribe_ack_entry& entry) override;

    // One per possible remote instance; free while it has no service.
    struct Service_entry {
        std::uint16_t instance_id{0};
        std::unique_ptr<Service> service;
        bool busy{false};
        std::shared_ptr<sd::Offer_entry> pending_offer;
        // Held by a removal under way for a stop that waits for it.
        std::vector<std::shared_ptr<void>> stop_waiters;
    };
    const std::vector<Service_entry>& entries() const noexcept { return m_entries; }

private:
    void add_service(const sd::Offer_entry& offer);
    void check_permission(const sd::Offer_entry& offer, std::function<void(std::shared_ptr<sd::Offer_entry>)> done);
    void on_service_permitted(const std::shared_ptr<sd::Offer_entry>& offer);
    void start_service(std::size_t index, const std::shared_ptr<sd::Offer_entry>& offer);
    nx::com::Future<void> remove_service(std::size_t index);

    Configuration m_configuration;
    std::shared_ptr<oz::com::connector::Client_dispatcher_factory> m_dispatchers;
    std::shared_ptr<protocol::Client_factory> m_clients;
    std::unique_ptr<sd::Required_service_interface> m_sd_interface;
    std::shared_ptr<sd::Required_service_factory> m_sd_services;
    std::shared_ptr<oz::com::service::chrono::Timer_factory> m_timers;
    std::shared_ptr<oz::com::service::iam::Component> m_access_control;
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    bool m_started{false};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<Service_entry> m_entries;
};

} // namespace oz::com::bridge::someip::gateway::required_service_interface
