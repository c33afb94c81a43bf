#pragma once

// Timers on a clock that moves only when a test says so, for exact timing
// checks without sleeping. Expiries run from `advance`, in due order (ties in
// start order), never inside `start`; a timer may be restarted or destroyed
// from inside its own callback.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "oz/com/service/chrono/timer.h"

namespace oz::com::bridge::someip::sd::test {

class Virtual_clock {
public:
    Virtual_clock();

    std::shared_ptr<oz::com::service::chrono::Timer_factory> timer_factory() const { return m_factory; }
    std::chrono::milliseconds now() const;
    // Moves the clock forward by `step`, running every expiry due on the way
    // with the clock set to its due time.
    void advance(std::chrono::milliseconds step);
    // Expiries waiting.
    std::size_t pending() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::shared_ptr<oz::com::service::chrono::Timer_factory> m_factory;
};

} // namespace oz::com::bridge::someip::sd::test
