#pragma once

#include <cstdint>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "nx/com/runtime/connector_configuration.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/futures.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/return_code.h"

namespace nx::com::runtime {

class Server;

// The provider side of one service instance. The program stops a started
// connector and waits for the future of stop before it releases it.
class Server_connector : nx::com::Interface {
public:
    // illegal_state while started.
    virtual Return_code configure(const Server_connector_configuration& configuration) = 0;
    // Registers the instance; ok once that is done, whether or not the
    // registration was accepted. illegal_state without a configuration, while
    // started, or before the component is configured; throws
    // oz::com::Illegal_state_exception while the component's runtime has not
    // been started. The server must outlive the started connector.
    virtual nx::com::Future<Return_code> start(Server& server, const Instance_id& instance) = 0;
    // Complete once the instance is withdrawn and the connector is no longer
    // started.
    virtual nx::com::Future<void> stop() = 0;

    // These need a started connector and answer illegal_state otherwise.
    virtual Return_code update_event_subscription(std::uint16_t event_id, Event_state state) = 0;
    virtual Return_code update_event(std::uint16_t event_id, const std::vector<Serialized_payload>& samples) = 0;
    virtual Return_code update_requested_event(std::uint16_t event_id,
                                               const std::vector<Serialized_payload>& samples) = 0;
    virtual Return_code start_offer() = 0;
    virtual Return_code stop_offer() = 0;
};

} // namespace nx::com::runtime
