#pragma once

#include "nx/com/interface.h"
#include "oz/com/cpp_binding/proxy/subscription_state.h"

namespace oz::com::cpp_binding::proxy {

// The user-facing side of a proxy event, as the shared event sees it. Both
// operations are called on runtime threads, some with the event's lock held:
// an implementation hands the work to its own serial queue and returns at
// once, and never subscribes or unsubscribes from inside them.
class Event_subscriber : public nx::com::Interface {
public:
    ~Event_subscriber() override;

    virtual void on_subscription_state_change(Subscription_state state) = 0;
    // A new sample has been stored in the shared event.
    virtual void on_event_sample() = 0;
};

} // namespace oz::com::cpp_binding::proxy
