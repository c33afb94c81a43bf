#pragma once

#include <cstdint>

#include "nx/com/interface.h"
#include "nx/com/runtime/client.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/payload.h"

namespace oz::com::connector {

// The consumer behind a service dispatcher. Called on the runtime's worker
// thread.
class Client : public nx::com::Interface {
public:
    // The value is the agreed serialization type for connected and offered,
    // 0xFFFFFFFF otherwise.
    virtual void service_state_changed(nx::com::runtime::Client::Service_state state,
                                       std::uint32_t serialization_type) = 0;
    virtual void event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state) = 0;
    // `requested` is true for a sample that answers an update request.
    virtual void event_updated(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload,
                               bool requested) = 0;
};

} // namespace oz::com::connector
