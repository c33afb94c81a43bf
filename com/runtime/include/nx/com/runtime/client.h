#pragma once

#include <cstdint>

#include "nx/com/interface.h"
#include "nx/com/optional.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/payload.h"

namespace nx::com::runtime {

// Callback interface of a client connector's user.
class Client : public nx::com::Interface {
public:
    enum class Service_state : std::uint8_t {
        disconnected = 0,
        connected = 1,
        offered = 2,
        not_offered = 3,
    };

    // For connected and offered the negotiated serialization type comes along.
    virtual void service_state_changed(Service_state state, nx::com::optional<std::uint32_t> serialization_type) = 0;
    virtual void event_state_changed(std::uint16_t event_id, Event_state state) = 0;
    virtual void event_updated(std::uint16_t event_id, Serialized_payload payload) = 0;
};

} // namespace nx::com::runtime
