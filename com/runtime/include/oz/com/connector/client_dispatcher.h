#pragma once

#include <cstdint>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/payload.h"

namespace oz::com {
struct Identity;
} // namespace oz::com

namespace oz::com::connector {

// The provider side of one offered instance: serves every consumer in the
// process that connects to it. The owner stops it and waits for the future of
// stop before releasing it.
class Client_dispatcher : public nx::com::Interface {
public:
    // Registers the instance in the process and at the communication daemon.
    virtual nx::com::Future<void> start() = 0;
    virtual nx::com::Future<void> stop() = 0;
    // One payload per serialization type the provider produced.
    virtual void update_event(std::uint16_t event_id, std::vector<nx::com::runtime::Serialized_payload> samples) = 0;
    virtual void update_requested_event(std::uint16_t event_id,
                                        std::vector<nx::com::runtime::Serialized_payload> samples) = 0;
    virtual void update_event_subscription_state(std::uint16_t event_id, nx::com::runtime::Event_state state) = 0;
    virtual void start_offer() = 0;
    virtual void stop_offer() = 0;
};

// Client dispatcher of a provider that stands in for another party (another
// process, the SOME/IP network).
class Gateway_client_dispatcher : public Client_dispatcher {
public:
    // Registers the instance in this process only.
    virtual nx::com::Future<void> start_local() = 0;
    // Whether a subscriber of the event asked for the current value when it
    // subscribed. Worker thread only.
    virtual bool event_update_on_subscription_requested(std::uint16_t event_id) const = 0;
    // The identity access checks use for this provider.
    virtual void set_identity(const oz::com::Identity& identity) = 0;
};

} // namespace oz::com::connector
