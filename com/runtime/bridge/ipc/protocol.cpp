/*
 * Turns the protocol's message structs into bytes and back. Messages without a payload are built
 * field by field; those with one are either written whole or, through write_fields, only up to the
 * payload's bytes, which the sender then adds itself. Both ways must yield the same bytes, and
 * each reader must take the fields in the order its encoder puts them. A change to one field list
 * therefore needs the same change in its counterparts.
 */
#include "protocol.h"

#include <array>
#include <cstring>
#include <type_traits>

namespace oz::com::bridge::ipc::protocol {

namespace wire = oz::com::service::rpc::wire;

namespace {

// The argument's type picks the overload and with it the width on the wire, so changing a field's
// type in a struct silently changes the frame layout.
void put(Payload_bytes& out, std::uint16_t value) { wire::write(out, static_cast<unsigned short>(value)); }
void put(Payload_bytes& out, std::uint32_t value) { wire::write(out, static_cast<unsigned int>(value)); }
void put(Payload_bytes& out, std::uint8_t value) { wire::write(out, static_cast<unsigned char>(value)); }
void put(Payload_bytes& out, bool value) { wire::write(out, value); }
void put(Payload_bytes& out, const std::string& value) { wire::write(out, value); }
void put(Payload_bytes& out, const std::vector<unsigned int>& value) { wire::write(out, value); }
void put(Payload_bytes& out, const Serialized_payload& value) { wire::write(out, value); }

// The fixed-width fields of a frame's head, in host byte order as
// wire::write puts them, gathered on the stack and appended with one insert:
// a push_back per byte is a call of its own, a dozen of them per frame.
template <typename... Fields>
void append_fixed(Payload_bytes& out, const Fields... fields)
{
    // The fields are copied as raw memory, which gives the wire form only for these integers. A
    // bool, string or payload is refused at compile time.
    static_assert(((std::is_same_v<Fields, std::uint8_t> || std::is_same_v<Fields, std::uint16_t> ||
                    std::is_same_v<Fields, std::uint32_t>) &&
                   ...));
    // Left uninitialised because the copies below fill every byte. For Call_method the size is 2 +
    // 2 + 2 + 4 + 4 = 14.
    std::array<unsigned char, (sizeof(Fields) + ...)> bytes;
    // The comma fold runs left to right, so the bytes follow argument order. memcpy also copes
    // with offsets that are not aligned for the field.
    std::size_t at = 0;
    ((std::memcpy(bytes.data() + at, &fields, sizeof(Fields)), at += sizeof(Fields)), ...);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A payload's serialization type and length, the fields ahead of its bytes.
std::uint32_t payload_type_field(const Serialized_payload& payload)
{
    return static_cast<std::uint32_t>(payload.serialization_type);
}
std::uint32_t payload_length_field(const Serialized_payload& payload)
{
    // size() can be wider than the 32-bit length field, hence checked_length and not a bare cast.
    return wire::detail::checked_length(payload.payload.size());
}

// Arguments land on the wire in the order they are passed, so each call below spells out a
// message's layout.
template <typename... Fields>
Payload_bytes build(const Fields&... fields)
{
    Payload_bytes out;
    (put(out, fields), ...);
    return out;
}

template <typename... Fields>
void append(Payload_bytes& out, const Fields&... fields)
{
    (put(out, fields), ...);
}

// Reserves before writing, so that the fixed fields and the payload bytes need not regrow the
// buffer.
template <typename Message>
Payload_bytes encoded(const Message& message)
{
    Payload_bytes out;
    out.reserve(size_hint(message.payload));
    write(out, message);
    return out;
}

} // namespace

void write(Payload_bytes& out, const Event_update& m) { append(out, m.required, m.event_id, m.payload); }

void write(Payload_bytes& out, const Call_method& m) { append(out, m.provided, m.method_id, m.call_id, m.payload); }

// The payload goes last, which lets write_fields stop just before its bytes.
void write(Payload_bytes& out, const Method_reply& m)
{
    append(out, m.required, m.method_id, m.call_id, m.return_code, m.payload);
}

void write(Payload_bytes& out, const Call_method_no_reply& m) { append(out, m.provided, m.method_id, m.payload); }

// Uses the largest fixed part for every message: an Event_update with 100 payload bytes gets room
// for 115 and needs 112.
std::size_t size_hint(const Serialized_payload& payload) { return fields_size_hint + payload.payload.size(); }

// The length field already announces the payload, so the caller must follow with exactly those
// bytes, as send does.
void write_fields(Payload_bytes& out, const Event_update& m)
{
    append_fixed(out, m.required, m.event_id, payload_type_field(m.payload), payload_length_field(m.payload));
}

void write_fields(Payload_bytes& out, const Call_method& m)
{
    append_fixed(out, m.provided, m.method_id, m.call_id, payload_type_field(m.payload), payload_length_field(m.payload));
}

// The longest head, 2 + 2 + 2 + 1 + 4 + 4 = 15 bytes, equal to fields_size_hint; a field added
// here calls for raising that constant.
void write_fields(Payload_bytes& out, const Method_reply& m)
{
    append_fixed(out, m.required, m.method_id, m.call_id, m.return_code, payload_type_field(m.payload), payload_length_field(m.payload));
}

void write_fields(Payload_bytes& out, const Call_method_no_reply& m)
{
    append_fixed(out, m.provided, m.method_id, payload_type_field(m.payload), payload_length_field(m.payload));
}

// As in every message here, the receiver's handle comes first.
Payload_bytes encode(const Connect& m)
{
    return build(m.provided, m.required, m.service_id, m.instance_id, m.registration_id, m.event_serialization_types);
}

Payload_bytes encode(const Connect_result& m)
{
    // The masked and shifted halves are still 32-bit values; without the casts each would take
    // four bytes. 0x12345678 goes out as 0x5678, then 0x1234.
    return build(m.required, m.provided, m.serialization_type,
                 static_cast<std::uint16_t>(m.interface_description & 0xFFFFu),
                 static_cast<std::uint16_t>(m.interface_description >> 16));
}

Payload_bytes encode(const Handles& m) { return build(m.required, m.provided); }

Payload_bytes encode(const Subscribe_event& m) { return build(m.provided, m.event_id, m.update_on_subscription); }

Payload_bytes encode(const Event_request& m) { return build(m.provided, m.event_id); }

Payload_bytes encode(const Subscription_state& m) { return build(m.required, m.event_id, m.state); }

Payload_bytes encode(const Event_update& m) { return encoded(m); }

Payload_bytes encode(const Call_method& m) { return encoded(m); }

Payload_bytes encode(const Method_reply& m) { return encoded(m); }

Payload_bytes encode(const Call_method_no_reply& m) { return encoded(m); }

Payload_bytes encode(const Cancel_method_call& m) { return build(m.provided, m.method_id, m.call_id); }

// Every reader takes its fields in declaration order, one statement each, so
// the order on the wire never depends on argument evaluation order.

Connect read_connect(Deserializer& in)
{
    Connect m;
    m.provided = in.read_u16();
    m.required = in.read_u16();
    m.service_id = in.read_string();
    m.instance_id = in.read_string();
    // Must be read even though the provider ignores it, or the vector after it would start two
    // bytes early.
    m.registration_id = in.read_u16();
    m.event_serialization_types = in.read_u32_vector();
    return m;
}

Connect_result read_connect_result(Deserializer& in)
{
    Connect_result m;
    m.required = in.read_u16();
    m.provided = in.read_u16();
    m.serialization_type = in.read_u32();
    // Both halves are widened first: a 16-bit value would be promoted to int, and shifting 0x8000
    // or more by 16 would reach the sign bit. 0x5678 and 0x1234 give 0x12345678 again.
    const std::uint32_t low = in.read_u16();
    const std::uint32_t high = in.read_u16();
    m.interface_description = low | (high << 16);
    return m;
}

Handles read_handles(Deserializer& in)
{
    Handles m;
    m.required = in.read_u16();
    m.provided = in.read_u16();
    return m;
}

Subscribe_event read_subscribe_event(Deserializer& in)
{
    Subscribe_event m;
    m.provided = in.read_u16();
    m.event_id = in.read_u16();
    m.update_on_subscription = in.read_bool();
    return m;
}

Event_request read_event_request(Deserializer& in)
{
    Event_request m;
    m.provided = in.read_u16();
    m.event_id = in.read_u16();
    return m;
}

Subscription_state read_subscription_state(Deserializer& in)
{
    Subscription_state m;
    m.required = in.read_u16();
    m.event_id = in.read_u16();
    // Passed on as a plain number; this layer attaches no meaning to it.
    m.state = in.read_u8();
    return m;
}

Event_update read_event_update(Deserializer& in)
{
    Event_update m;
    m.required = in.read_u16();
    m.event_id = in.read_u16();
    m.payload = in.read_serialized_payload();
    return m;
}

Call_method read_call_method(Deserializer& in)
{
    Call_method m;
    m.provided = in.read_u16();
    m.method_id = in.read_u16();
    m.call_id = in.read_u16();
    m.payload = in.read_serialized_payload();
    return m;
}

Method_reply read_method_reply(Deserializer& in)
{
    Method_reply m;
    m.required = in.read_u16();
    m.method_id = in.read_u16();
    m.call_id = in.read_u16();
    // This single byte puts the payload's type at offset 7, so the fields cannot be read by laying
    // a struct over the bytes.
    m.return_code = in.read_u8();
    m.payload = in.read_serialized_payload();
    return m;
}

// Has the same layout as Event_update, two 16-bit fields and a payload, so the bytes do not tell
// which message they hold. The caller must pick the reader by the frame's method id. There is no
// call_id because no reply has to be matched.
Call_method_no_reply read_call_method_no_reply(Deserializer& in)
{
    Call_method_no_reply m;
    m.provided = in.read_u16();
    m.method_id = in.read_u16();
    m.payload = in.read_serialized_payload();
    return m;
}

// Carries the same three ids that open a Call_method, which is how it names the call to withdraw.
Cancel_method_call read_cancel_method_call(Deserializer& in)
{
    Cancel_method_call m;
    m.provided = in.read_u16();
    m.method_id = in.read_u16();
    m.call_id = in.read_u16();
    return m;
}

} // namespace oz::com::bridge::ipc::protocol
