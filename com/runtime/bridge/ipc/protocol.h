#pragma once

// Messages of the inter-process service protocol: one frame each, fields
// back to back in host byte order. "required" is the consumer's handle of a
// service instance, "provided" the provider's; each message names the
// instance by the handle of the side that receives it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nx/com/runtime/payload.h"
#include "oz/com/service/rpc/connection.h"
#include "oz/com/service/rpc/deserializer.h"
#include "oz/com/service/rpc/wire.h"

namespace oz::com::bridge::ipc::protocol {

using nx::com::runtime::Serialized_payload;
using oz::com::service::rpc::Deserializer;
using oz::com::service::rpc::Payload_bytes;

inline constexpr std::uint16_t interface_id = 17;
// The consumer's idea of the provided handle before connect_result.
inline constexpr std::uint16_t no_handle = 0xFFFF;
// Return code of a call the consumer withdrew.
inline constexpr std::uint8_t return_code_cancelled = 254;
// Return code of a call that can no longer be answered.
inline constexpr std::uint8_t return_code_aborted = 255;

enum Method : std::uint16_t {
    connect = 0,
    connect_result = 1,
    disconnect = 2,
    subscribe_event = 3,
    update_event_subscription_state = 4,
    unsubscribe_event = 5,
    update_event = 6,
    request_event_update = 7,
    update_requested_event = 8,
    call_method = 9,
    method_reply = 10,
    call_method_no_reply = 11,
    start_offer = 12,
    stop_offer = 13,
    cancel_method_call = 14,
};

// consumer -> provider
struct Connect {
    std::uint16_t provided{no_handle}; // ignored by the provider
    std::uint16_t required{0};
    std::string service_id;
    std::string instance_id;
    std::uint16_t registration_id{0}; // ignored by the provider
    std::vector<unsigned int> event_serialization_types;
};

// provider -> consumer
struct Connect_result {
    std::uint16_t required{0};
    std::uint16_t provided{0};
    std::uint32_t serialization_type{0};
    // Low half first on the wire.
    std::uint32_t interface_description{0};
};

// disconnect, start_offer, stop_offer: provider -> consumer
struct Handles {
    std::uint16_t required{0};
    std::uint16_t provided{0};
};

// consumer -> provider
struct Subscribe_event {
    std::uint16_t provided{0};
    std::uint16_t event_id{0};
    bool update_on_subscription{false};
};

// unsubscribe_event, request_event_update: consumer -> provider
struct Event_request {
    std::uint16_t provided{0};
    std::uint16_t event_id{0};
};

// provider -> consumer
struct Subscription_state {
    std::uint16_t required{0};
    std::uint16_t event_id{0};
    std::uint8_t state{0};
};

// update_event, update_requested_event: provider -> consumer
struct Event_update {
    std::uint16_t required{0};
    std::uint16_t event_id{0};
    Serialized_payload payload;
};

// consumer -> provider
struct Call_method {
    std::uint16_t provided{0};
    std::uint16_t method_id{0};
    std::uint16_t call_id{0};
    Serialized_payload payload;
};

// provider -> consumer
struct Method_reply {
    std::uint16_t required{0};
    std::uint16_t method_id{0};
    std::uint16_t call_id{0};
    std::uint8_t return_code{0};
    Serialized_payload payload;
};

// consumer -> provider
struct Call_method_no_reply {
    std::uint16_t provided{0};
    std::uint16_t method_id{0};
    Serialized_payload payload;
};

// consumer -> provider
struct Cancel_method_call {
    std::uint16_t provided{0};
    std::uint16_t method_id{0};
    std::uint16_t call_id{0};
};

Payload_bytes encode(const Connect& message);
Payload_bytes encode(const Connect_result& message);
Payload_bytes encode(const Handles& message);
Payload_bytes encode(const Subscribe_event& message);
Payload_bytes encode(const Event_request& message);
Payload_bytes encode(const Subscription_state& message);
Payload_bytes encode(const Event_update& message);
Payload_bytes encode(const Call_method& message);
Payload_bytes encode(const Method_reply& message);
Payload_bytes encode(const Call_method_no_reply& message);
Payload_bytes encode(const Cancel_method_call& message);

// The encodings of the messages that carry a payload, appended to `out`:
// what encode returns, written straight into a frame's buffer.
void write(Payload_bytes& out, const Event_update& message);
void write(Payload_bytes& out, const Call_method& message);
void write(Payload_bytes& out, const Method_reply& message);
void write(Payload_bytes& out, const Call_method_no_reply& message);
// Room enough for the encoding of any of these messages carrying `payload`.
std::size_t size_hint(const Serialized_payload& payload);

// What write appends up to the payload's bytes (its serialization type and
// length included): followed by those bytes, the whole encoding.
void write_fields(Payload_bytes& out, const Event_update& message);
void write_fields(Payload_bytes& out, const Call_method& message);
void write_fields(Payload_bytes& out, const Method_reply& message);
void write_fields(Payload_bytes& out, const Call_method_no_reply& message);
// Room enough for what write_fields appends: the largest fixed part
// (Method_reply: three handles or ids, a code) plus the payload's
// serialization type and length.
inline constexpr std::size_t fields_size_hint = 3 * 2 + 1 + 4 + 4;

// Sends a message carrying a payload as one frame; a large payload leaves
// from the buffer it is in instead of being copied into the frame.
template <typename Message>
void send(oz::com::service::rpc::Connection& connection, std::uint16_t method_id, const Message& message)
{
    connection.invoke_written(
        method_id, fields_size_hint, [&message](Payload_bytes& out) { write_fields(out, message); },
        message.payload.payload);
}

// Each throws std::out_of_range when the payload is shorter than its fields;
// bytes after the last field are left unread. Payloads view the received
// buffer instead of copying it.
Connect read_connect(Deserializer& in);
Connect_result read_connect_result(Deserializer& in);
Handles read_handles(Deserializer& in);
Subscribe_event read_subscribe_event(Deserializer& in);
Event_request read_event_request(Deserializer& in);
Subscription_state read_subscription_state(Deserializer& in);
Event_update read_event_update(Deserializer& in);
Call_method read_call_method(Deserializer& in);
Method_reply read_method_reply(Deserializer& in);
Call_method_no_reply read_call_method_no_reply(Deserializer& in);
Cancel_method_call read_cancel_method_call(Deserializer& in);

} // namespace oz::com::bridge::ipc::protocol
