/*
 * Declares the factory that makes timers for one event loop and the component that hands it out;
 * ownership is shared, so the factory stays usable after its component is gone.
 */
#pragma once

#include <memory>

#include "oz/com/service/chrono/timer.h"

namespace oz::com::service::chrono {

class Timer_factory_impl final : public Timer_factory {
public:
    Timer_factory_impl(std::shared_ptr<asio::io_context> io_service,
                       std::shared_ptr<oz::com::service::logging::Logger> logger);

    std::unique_ptr<Timer> create_timer() override;

private:
    // Passed on to each timer, which then keeps the event loop alive by itself.
    std::shared_ptr<asio::io_context> m_io_service;
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
};

class Component_impl final : public Component {
public:
    explicit Component_impl(std::shared_ptr<Timer_factory_impl> factory);

    std::shared_ptr<Timer_factory> get_timer_factory() override;

private:
    std::shared_ptr<Timer_factory_impl> m_factory;
};

} // namespace oz::com::service::chrono
