#pragma once

#include "nx/com/interface.h"
#include "nx/com/runtime/client.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/payload.h"

namespace oz::com::cpp_binding::proxy {

// What the client port delivers to the proxy event of one event id. Called on
// the runtime's worker thread, one report at a time.
class Required_event_base : public nx::com::Interface {
public:
    ~Required_event_base() override;

    // 2 (offered) or 3 (not offered).
    virtual void service_state_changed(nx::com::runtime::Client::Service_state state) = 0;
    // The provider's subscription state of the event.
    virtual void event_state_changed(nx::com::runtime::Event_state state) = 0;
    // A new sample, handed over.
    virtual void event_updated(nx::com::runtime::Serialized_payload sample) = 0;
};

} // namespace oz::com::cpp_binding::proxy
