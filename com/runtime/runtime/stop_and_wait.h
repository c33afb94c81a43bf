#pragma once

#include <chrono>

namespace oz::com::runtime {

class Component;

inline constexpr std::chrono::seconds start_time_limit{10};
inline constexpr std::chrono::seconds stop_time_limit{20};

// Stops the root and waits until the stop has completed or `limit` has passed
// on the monotonic clock, then lets the stop's future go; the outcome is not
// examined. Throws oz::com::Illegal_state_exception, before stopping anything,
// on the root's own worker thread, where the stop could never complete.
// Whatever stop throws passes through.
void stop_and_wait(Component& root, std::chrono::steady_clock::duration limit);

} // namespace oz::com::runtime
