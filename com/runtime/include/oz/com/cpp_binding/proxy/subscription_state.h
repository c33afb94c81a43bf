#pragma once

#include <cstdint>

namespace oz::com::cpp_binding {

// The state of an event subscription as the subscribers of a proxy event see
// it.
enum class Subscription_state : std::uint8_t {
    // The provider has confirmed the subscription.
    subscribed = 0,
    // Nobody subscribes.
    not_subscribed = 1,
    // Subscribers exist, but the provider has not confirmed the subscription,
    // or no longer does.
    subscription_pending = 2,
};

} // namespace oz::com::cpp_binding
