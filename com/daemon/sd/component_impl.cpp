#include "component_impl.h"

#include <utility>

#include "oz/com/bridge/someip/sd/serialization/component.h"
#include "incidents.h"
#include "provided_service_impl.h"
#include "required_service_impl.h"
#include "required_service_interface_impl.h"

namespace oz::com::bridge::someip::sd {

Component_impl::Component_impl(std::shared_ptr<protocol::Component> transport,
                               std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                               std::shared_ptr<oz::com::Payload_buffer_manager> buffers, Delay_chooser choose_delay,
                               const oz::com::service::net::Endpoint& multicast,
                               const oz::com::service::net::Endpoint& unicast,
                               std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_timers(std::move(timers))
{
    std::shared_ptr<serialization::Component> serialization =
        serialization::create_component(m_logger->clone({incidents::serialization_base}));
    m_communication = communication::create_component(std::move(transport), std::move(serialization), m_timers,
                                                      std::move(buffers), std::move(choose_delay), multicast, unicast,
                                                      m_logger->clone({incidents::communication_base}));
}

std::shared_ptr<Required_service_interface_factory> Component_impl::get_required_service_interface_factory()
{
    return shared_from_this();
}

std::shared_ptr<Required_service_factory> Component_impl::get_required_service_factory() { return shared_from_this(); }

std::shared_ptr<Provided_service_factory> Component_impl::get_provided_service_factory() { return shared_from_this(); }

void Component_impl::start(Registry& registry) { m_communication->start(registry); }

void Component_impl::stop() { m_communication->stop(); }

std::unique_ptr<Required_service> Component_impl::create_required_service(Required_service_config config,
                                                                          std::function<void()> service_down,
                                                                          const Offer_entry& offer)
{
    return required_service::create_component(m_communication->get_communication(), m_timers, config, offer,
                                              std::move(service_down), m_logger->clone({incidents::machine_base}));
}

std::unique_ptr<Required_service_interface>
Component_impl::create_required_service_interface(const Required_service_interface_config& config)
{
    return required_service_interface::create_component(m_communication->get_communication(), m_timers->create_timer(),
                                                        config);
}

std::unique_ptr<Provided_service> Component_impl::create_provided_service(const Provided_service_config& config)
{
    return provided_service::create_component(m_communication->get_communication(), m_timers, config,
                                              m_logger->clone({incidents::machine_base}));
}

std::shared_ptr<Component> create_component(std::shared_ptr<protocol::Component> transport,
                                            std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                            std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                            Delay_chooser choose_delay,
                                            const oz::com::service::net::Endpoint& multicast,
                                            const oz::com::service::net::Endpoint& unicast,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_shared<Component_impl>(std::move(transport), std::move(timers), std::move(buffers),
                                            std::move(choose_delay), multicast, unicast, std::move(logger));
}

} // namespace oz::com::bridge::someip::sd
