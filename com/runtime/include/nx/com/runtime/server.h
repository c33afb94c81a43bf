#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "nx/com/interface.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/method_result.h"
#include "nx/com/runtime/payload.h"

namespace nx::com::runtime {

// Callback interface of a program that provides a service instance through a
// server connector. Called on the threads of the service connector; the
// callbacks must not block.
class Server : nx::com::Interface {
public:
    // Answers one method call; empty when the caller expects no reply.
    using Reply_function = std::function<void(const Method_result&)>;

    // The returned handle stands for the call in progress; its release tells
    // the program that nobody waits for the reply any more. It may be empty.
    virtual std::shared_ptr<Method_call> handle_method_call(std::uint16_t method_id, Serialized_payload payload,
                                                            Reply_function reply) = 0;
    // The event got its first subscriber (subscribed) or lost its last one
    // (not_subscribed). A new subscription takes effect once the program
    // confirms it with Server_connector::update_event_subscription.
    virtual void event_subscription_changed(std::uint16_t event_id, Event_state state) = 0;
    // A client asks for the event's current value; the program answers with
    // Server_connector::update_requested_event.
    virtual void request_event_update(std::uint16_t event_id) = 0;
    // The serialization types in which to send the event; empty when the
    // event has no subscriber.
    virtual void set_event_serialization_types(std::uint16_t event_id,
                                               const std::vector<std::uint32_t>& serialization_types) = 0;
};

} // namespace nx::com::runtime
