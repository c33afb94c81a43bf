#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "oz/com/service/logging/fwd.h"

namespace asio {
class io_context;
}

namespace oz::com::service::chrono {

// One-shot timer on the steady clock. The callback runs at most once per
// start, on the thread that runs the io_service, never inside start or
// cancel, and never after the timer was cancelled, restarted or destroyed.
// start, cancel and destruction of one timer must not run concurrently.
class Timer : public nx::com::Interface {
public:
    // A running timer is restarted; the earlier callback is dropped. A
    // duration of 0 expires at the next turn of the event loop.
    virtual void start(std::chrono::milliseconds duration, std::function<void()>&& callback) = 0;
    virtual void start(std::chrono::seconds duration, std::function<void()>&& callback) = 0;
    virtual void cancel() = 0;
    // The same as cancel, under the name the SOME/IP layer uses.
    void stop() { cancel(); }
};

class Timer_factory : public nx::com::Interface {
public:
    virtual std::unique_ptr<Timer> create_timer() = 0;
};

class Component : public nx::com::Interface {
public:
    virtual std::shared_ptr<Timer_factory> get_timer_factory() = 0;
};

std::unique_ptr<Component> create_component(std::shared_ptr<asio::io_context> io_service,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::service::chrono
