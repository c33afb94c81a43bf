#pragma once

#include <cstdint>

namespace nx::com::runtime {

enum class Event_state : std::uint8_t {
    not_subscribed = 0,
    subscribed = 1,
};

// Text of an event state as trace records print it.
constexpr const char* to_string(Event_state state) noexcept
{
    switch (state) {
    case Event_state::not_subscribed:
        return "not subscribed";
    case Event_state::subscribed:
        return "subscribed";
    }
    return "unknown";
}

} // namespace nx::com::runtime
