#pragma once

#include <cstdint>
#include <string>

#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"

// The trace records that the runtime library writes. Each is rendered as one
// line of compact JSON: {"1_incident":{"1_id":<kind>,"2_service_id":...,...}}.
// The records refer to the caller's ids, so building one copies nothing;
// Generic_logger::log_incident renders them only when their level is enabled.
namespace oz::com::log::record {

using nx::com::runtime::Event_state;
using nx::com::runtime::Instance_id;
using nx::com::runtime::Service_id;

// A client port saw its service offered (2) or withdrawn (3). Binding logger, debug.
struct Service_state_changed {
    const Service_id& service_id;
    const Instance_id& instance_id;
    std::uint32_t serialization_type; // 0xFFFFFFFF is written as "invalid"
};

// A proxy event got its first subscriber. Binding logger, debug.
struct Event_subscribe_tx {
    const Service_id& service_id;
    const Instance_id& instance_id;
    std::uint16_t event_id;
};

// A proxy event lost a subscriber. Binding logger, debug.
struct Event_unsubscribe_tx {
    const Service_id& service_id;
    const Instance_id& instance_id;
    std::uint16_t event_id;
};

// A proxy event received a subscription state. Binding logger, debug.
struct Event_subscription_state_rx {
    const Service_id& service_id;
    const Instance_id& instance_id;
    std::uint16_t event_id;
    Event_state event_state;
};

// A skeleton queued a method call. Per-instance logger, debug.
struct Method_call_request_rx {
    const Service_id& service_id;
    const Instance_id& instance_id;
    std::uint16_t method_id;
    std::uint16_t method_call_id;
};

// A skeleton refused a method call with this return code. Per-instance logger, error.
struct Method_call_request_err {
    const Service_id& service_id;
    const Instance_id& instance_id;
    std::uint16_t method_id;
    std::uint8_t error_code;
};

// A skeleton got a method id beyond its interface. Per-instance logger, error.
struct Method_call_request_invalid_id {
    const Service_id& service_id;
    const Instance_id& instance_id;
    std::uint16_t method_id;
};

// The log message of a record; if it cannot be rendered, the text of the
// failure instead (empty when there is none). Never throws.
std::string render_incident(const Service_state_changed& record) noexcept;
std::string render_incident(const Event_subscribe_tx& record) noexcept;
std::string render_incident(const Event_unsubscribe_tx& record) noexcept;
std::string render_incident(const Event_subscription_state_rx& record) noexcept;
std::string render_incident(const Method_call_request_rx& record) noexcept;
std::string render_incident(const Method_call_request_err& record) noexcept;
std::string render_incident(const Method_call_request_invalid_id& record) noexcept;

} // namespace oz::com::log::record
