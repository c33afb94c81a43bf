#pragma once

// Wiring of the SD layer: it owns SD communication and hands every state
// machine that endpoint, timers and a logger clone of its own.

#include <memory>

#include "oz/com/bridge/someip/sd/component.h"

namespace oz::com::bridge::someip::sd {

class Component_impl final :
    public Component,
    public Required_service_factory,
    public Required_service_interface_factory,
    public Provided_service_factory,
    public std::enable_shared_from_this<Component_impl> {
public:
    Component_impl(std::shared_ptr<protocol::Component> transport,
                   std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                   std::shared_ptr<oz::com::Payload_buffer_manager> buffers, Delay_chooser choose_delay,
                   const oz::com::service::net::Endpoint& multicast, const oz::com::service::net::Endpoint& unicast,
                   std::shared_ptr<oz::com::service::logging::Logger> logger);

    std::shared_ptr<Required_service_interface_factory> get_required_service_interface_factory() override;
    std::shared_ptr<Required_service_factory> get_required_service_factory() override;
    std::shared_ptr<Provided_service_factory> get_provided_service_factory() override;
    void start(Registry& registry) override;
    void stop() override;

    std::unique_ptr<Required_service> create_required_service(Required_service_config config,
                                                              std::function<void()> service_down,
                                                              const Offer_entry& offer) override;
    std::unique_ptr<Required_service_interface>
    create_required_service_interface(const Required_service_interface_config& config) override;
    std::unique_ptr<Provided_service> create_provided_service(const Provided_service_config& config) override;

private:
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::shared_ptr<oz::com::service::chrono::Timer_factory> m_timers;
    std::shared_ptr<communication::Component> m_communication;
};

} // namespace oz::com::bridge::someip::sd
