#pragma once

#include <cstdint>
#include <vector>

#include "nx/com/interface.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/connector/caller.h"
#include "oz/com/connector/method_call_handler.h"

namespace oz::com::connector {

// The provider behind a client dispatcher, as the connector reaches it.
class Service : public nx::com::Interface {
public:
    virtual Method_call_handler get_method_call_handler() = 0;
    // A handler that a consumer may call on its own thread, sparing the call
    // a trip through the worker: safe on any thread, and still safe once the
    // provider is gone (the call is then let go unanswered). A provider
    // that has one lets go of its calls on any thread as well, whichever
    // handler made them. Empty when the provider takes calls on the worker
    // thread only.
    virtual Method_call_handler get_any_thread_method_call_handler() { return {}; }
    // Returns the state the subscribers are to see now; any other answer than
    // the one given means the provider confirms later.
    virtual nx::com::runtime::Event_state event_subscription_changed(std::uint16_t event_id,
                                                                     nx::com::runtime::Event_state state) = 0;
    // The current value, one payload per serialization type, or an empty list
    // when the value is delivered later.
    virtual std::vector<nx::com::runtime::Serialized_payload> request_event_update(std::uint16_t event_id) = 0;
    virtual void set_event_serialization_types(std::uint16_t event_id,
                                               const std::vector<std::uint32_t>& serialization_types) = 0;
    // A consumer's connection ended: no call of it reaches the provider any
    // more, and every call it made was handed over before (`current_caller`
    // named it there). Worker thread.
    virtual void consumer_disconnected(const Caller& /*caller*/) {}
};

} // namespace oz::com::connector
