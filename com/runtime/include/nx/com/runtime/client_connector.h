#pragma once

#include <cstdint>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "nx/com/runtime/connector_configuration.h"
#include "nx/com/runtime/futures.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/method_result.h"
#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/return_code.h"
#include "nx/com/runtime/service_handle.h"

namespace nx::com::runtime {

class Client;

// The consumer side of one found service instance. The owner stops a started
// connector and waits for the future of stop before it releases it.
class Client_connector : nx::com::Interface {
public:
    // illegal_state while started.
    virtual Return_code configure(const Client_connector_configuration& configuration) = 0;
    // Connects to the instance behind the handle; ok once that has been
    // attempted. illegal_state without a configuration or before the
    // component is configured; throws oz::com::Illegal_state_exception while
    // the component's runtime has not been started. The client must outlive
    // the started connector.
    virtual nx::com::Future<Return_code> start(Client& client, const Service_handle& handle) = 0;
    virtual nx::com::Future<void> stop() = 0;

    // These need a started connector and answer illegal_state otherwise.
    virtual Return_code subscribe_event(std::uint16_t event_id, bool update_on_subscription) = 0;
    virtual Return_code unsubscribe_event(std::uint16_t event_id) = 0;

    // Failures arrive as results, never as exceptions; a call that nobody
    // will answer ends in broken_promise. Outside a start the result is
    // service_not_available at once.
    virtual nx::com::Future<Method_result> call_method(std::uint16_t method_id, const Serialized_payload& payload,
                                                       Method_call_mode::Normal_tag) = 0;
    // Ready at once with ok while started (which says nothing about
    // delivery), with service_not_available otherwise.
    virtual nx::com::Future<Method_result> call_method(std::uint16_t method_id, const Serialized_payload& payload,
                                                       Method_call_mode::Fire_and_forget_tag) = 0;
};

} // namespace nx::com::runtime
