#pragma once

#include <cstdint>

namespace oz::com::bridge::someip::sd {

// Phases of the offer and find machines. The numbers are what `state`
// reports.
enum class Machine_state : std::uint8_t { Down = 0, Initial_wait = 1, Repetition = 2, Main = 3 };

} // namespace oz::com::bridge::someip::sd
