#pragma once

#include <chrono>

namespace nx::testing {

// How long a test waits for an outside program that does much before it is
// ready (tshark reads all its dissectors first): on a loaded machine, with
// several of them starting at once, that alone can take longer than the
// default time-out of wait.h.
inline constexpr std::chrono::milliseconds slow_start_timeout = std::chrono::seconds(60);

} // namespace nx::testing
