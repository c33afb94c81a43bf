#pragma once

#include <cstdint>

#include "nx/com/interface.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/connector/caller.h"
#include "oz/com/connector/method_call_handler.h"
#include "oz/com/identity.h"
#include "oz/com/utils/identity.h"
#include "oz/com/connector/service_interface_description.h"

namespace oz::com::connector {

// The consumer's end of a connection to a provider. Releasing it disconnects
// the consumer. Used only on the runtime's worker thread.
class Client_dispatcher_connection : public nx::com::Interface {
public:
    virtual void subscribe(std::uint16_t event_id, bool update_on_subscription) = 0;
    virtual void unsubscribe(std::uint16_t event_id) = 0;
    virtual void request_event_update(std::uint16_t event_id) = 0;
    virtual Method_call_handler get_method_call_handler() = 0;
    // The provider's handler for calls from any thread, if it has one (see
    // Service). May be asked on the worker thread only, like the rest.
    virtual Method_call_handler get_any_thread_method_call_handler() { return {}; }
    virtual std::uint32_t get_serialization_type() const = 0;
    virtual Service_interface_description get_service_interface_description() const = 0;
    // Who the provider sees on this connection's calls; the consumer names
    // it as current while it hands a call over.
    virtual Caller caller() const { return {}; }
};

// What the provider side tells a connected consumer, on the worker thread.
class Service_dispatcher_connection : public nx::com::Interface {
public:
    virtual void event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state) = 0;
    virtual void event_updated(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload,
                               bool requested) = 0;
    virtual void disconnect_service() = 0;
    virtual void start_offer() = 0;
    virtual void stop_offer() = 0;
    // Who this consumer is, asked once as it connects.
    virtual oz::com::Identity consumer_identity() const { return oz::com::utils::current_identity(); }
};

} // namespace oz::com::connector
