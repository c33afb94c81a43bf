#pragma once

#include <cstdint>
#include <memory>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/connector/method_call_handler.h"
#include "oz/com/connector/service_interface_description.h"

namespace oz::com {
struct Identity;
} // namespace oz::com

namespace oz::com::connector {

// The consumer side of one service instance. Operations may be called on any
// thread; they reach the provider in the order they were made. The owner stops
// it and waits for the future of stop before releasing it.
class Service_dispatcher : public nx::com::Interface {
public:
    virtual nx::com::Future<void> start() = 0;
    virtual nx::com::Future<void> stop() = 0;
    virtual void subscribe_event(std::uint16_t event_id, bool update_on_subscription) = 0;
    virtual void unsubscribe_event(std::uint16_t event_id) = 0;
    virtual void request_event_update(std::uint16_t event_id) = 0;
    // The reply handler runs on the worker thread; an empty one asks for no
    // reply. Releasing the call handle withdraws from the call.
    virtual nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>
    call_method(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload, Reply_handler&& reply) = 0;
    // Zero while not known.
    virtual Service_interface_description get_service_interface_description() const = 0;
    // The identity access checks use for this consumer.
    virtual void set_identity(const oz::com::Identity& identity) = 0;
};

// Service dispatcher of a consumer that stands in for another party.
class Gateway_service_dispatcher : public Service_dispatcher {
public:
    // For a client whose reply handlers are safe on any thread and which
    // calls on the worker only from outside the dispatcher's callbacks:
    // replies then reach its handlers on the thread that gives them, while
    // the dispatcher runs, and its calls made on the worker are handed to
    // the provider at once. Before start.
    virtual void set_thread_safe_client() {}
};

} // namespace oz::com::connector
