/*
 * Wires the timer service together: create_component builds one factory around the event loop and
 * logger, the component shares that factory with its callers, and the factory passes both pointers
 * on to the timers it creates.
 */
#include "timer_factory_impl.h"

#include <utility>

#include "timer_impl.h"

namespace oz::com::service::chrono {

Timer_factory_impl::Timer_factory_impl(std::shared_ptr<asio::io_context> io_service,
                                       std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_io_service(std::move(io_service)), m_logger(std::move(logger))
{}

// Each timer gets shared pointers of its own, so it may outlive the factory and the component.
std::unique_ptr<Timer> Timer_factory_impl::create_timer()
{
    return std::make_unique<Timer_impl>(m_logger, m_io_service);
}

Component_impl::Component_impl(std::shared_ptr<Timer_factory_impl> factory) : m_factory(std::move(factory)) {}

std::shared_ptr<Timer_factory> Component_impl::get_timer_factory() { return m_factory; }

std::unique_ptr<Component> create_component(std::shared_ptr<asio::io_context> io_service,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_unique<Component_impl>(
        std::make_shared<Timer_factory_impl>(std::move(io_service), std::move(logger)));
}

} // namespace oz::com::service::chrono
