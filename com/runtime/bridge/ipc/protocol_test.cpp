#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_test_support.h"
#include "oz/com/service/rpc/proto.h"
#include "protocol.h"

namespace oz::com::bridge::ipc::test {
namespace {

using namespace protocol;

struct Message_case {
    const char* name;
    std::uint16_t method;
    Bytes golden;
    std::function<Payload_bytes()> encode;
    // Reads the golden bytes and writes what it read back out.
    std::function<Payload_bytes(Deserializer&)> reencode;
};

template <typename Message>
std::function<Payload_bytes(Deserializer&)> through(Message (*read)(Deserializer&))
{
    return [read](Deserializer& in) { return protocol::encode(read(in)); };
}

// Field values are all different, so a swapped pair shows in the bytes.
std::vector<Message_case> cases()
{
    return {
        {"connect",
         connect,
         {0xFF, 0xFF, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 'a',  'b',  0x01, 0x00, 0x00, 0x00, 'c',
          0x05, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00},
         [] {
             return encode(Connect{no_handle, 2, "ab", "c", 0x0105, {0, 7}});
         },
         through(&read_connect)},
        {"connect_result",
         connect_result,
         {0x01, 0x00, 0x02, 0x00, 0x44, 0x33, 0x22, 0x11, 0x03, 0x00, 0x04, 0x00},
         [] {
             return encode(Connect_result{1, 2, 0x11223344u, 0x00040003u});
         },
         through(&read_connect_result)},
        {"disconnect",
         disconnect,
         {0x03, 0x00, 0x04, 0x00},
         [] {
             return encode(Handles{3, 4});
         },
         through(&read_handles)},
        {"subscribe_event",
         subscribe_event,
         {0x05, 0x00, 0x06, 0x00, 0x01},
         [] {
             return encode(Subscribe_event{5, 6, true});
         },
         through(&read_subscribe_event)},
        {"update_event_subscription_state",
         update_event_subscription_state,
         {0x07, 0x00, 0x08, 0x00, 0x01},
         [] {
             return encode(Subscription_state{7, 8, 1});
         },
         through(&read_subscription_state)},
        {"unsubscribe_event",
         unsubscribe_event,
         {0x09, 0x00, 0x0A, 0x00},
         [] {
             return encode(Event_request{9, 10});
         },
         through(&read_event_request)},
        {"update_event",
         update_event,
         {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xAA},
         [] {
             return encode(Event_update{1, 2, payload_of(3, {0xAA})});
         },
         through(&read_event_update)},
        {"request_event_update",
         request_event_update,
         {0x0B, 0x00, 0x0C, 0x00},
         [] {
             return encode(Event_request{11, 12});
         },
         through(&read_event_request)},
        // The worked example of the protocol description.
        {"call_method",
         call_method,
         {0x00, 0x00, 0x03, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB},
         [] {
             return encode(Call_method{0, 3, 7, payload_of(0, {0xAA, 0xBB})});
         },
         through(&read_call_method)},
        {"method_reply",
         method_reply,
         {0x01, 0x00, 0x03, 0x00, 0x07, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         [] {
             return encode(Method_reply{1, 3, 7, return_code_cancelled, {}});
         },
         through(&read_method_reply)},
        {"call_method_no_reply",
         call_method_no_reply,
         {0x02, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10},
         [] {
             return encode(Call_method_no_reply{2, 5, payload_of(1, {0x10})});
         },
         through(&read_call_method_no_reply)},
        {"start_offer",
         start_offer,
         {0x0D, 0x00, 0x0E, 0x00},
         [] {
             return encode(Handles{13, 14});
         },
         through(&read_handles)},
        {"stop_offer",
         stop_offer,
         {0x0F, 0x00, 0x10, 0x00},
         [] {
             return encode(Handles{15, 16});
         },
         through(&read_handles)},
        {"cancel_method_call",
         cancel_method_call,
         {0x00, 0x00, 0x03, 0x00, 0x07, 0x00},
         [] {
             return encode(Cancel_method_call{0, 3, 7});
         },
         through(&read_cancel_method_call)},
    };
}

TEST(Ipc_protocol, method_ids)
{
    const std::vector<std::uint16_t> ids{connect,
                                         connect_result,
                                         disconnect,
                                         subscribe_event,
                                         update_event_subscription_state,
                                         unsubscribe_event,
                                         update_event,
                                         request_event_update,
                                         update_requested_event,
                                         call_method,
                                         method_reply,
                                         call_method_no_reply,
                                         start_offer,
                                         stop_offer,
                                         cancel_method_call};
    for (std::uint16_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i], i);
    }
    EXPECT_EQ(interface_id, 17);
}

TEST(Ipc_protocol, every_message_encodes_to_its_golden_bytes)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encode(), c.golden);
    }
}

// The four messages that carry a payload, each with both ways of writing it
// and the encoding encode gives.
struct Payload_message {
    const char* name;
    std::function<void(Payload_bytes&)> write;
    std::function<void(Payload_bytes&)> write_fields;
    Payload_bytes encoded;
};

std::vector<Payload_message> payload_messages(const Serialized_payload& payload)
{
    const Event_update update{1, 2, payload};
    const Call_method call{3, 4, 5, payload};
    const Method_reply reply{6, 7, 8, 9, payload};
    const Call_method_no_reply no_reply{10, 11, payload};
    const auto message = [](const char* name, const auto& m) {
        return Payload_message{name, [m](Payload_bytes& out) { write(out, m); },
                               [m](Payload_bytes& out) { write_fields(out, m); }, encode(m)};
    };
    return {message("update_event", update), message("call_method", call), message("method_reply", reply),
            message("call_method_no_reply", no_reply)};
}

// The messages with a payload are written into a frame's buffer behind what
// it holds already, in the bytes encode gives, within the room size_hint asks.
TEST(Ipc_protocol, messages_with_a_payload_append_their_encoding)
{
    const auto payload = payload_of(1, std::vector<std::uint8_t>(300, 0x5A));
    for (const auto& c : payload_messages(payload)) {
        SCOPED_TRACE(c.name);
        Payload_bytes out{0xAA, 0xBB};
        c.write(out);
        ASSERT_EQ(out.size(), 2 + c.encoded.size());
        EXPECT_EQ(Payload_bytes(out.begin(), out.begin() + 2), (Payload_bytes{0xAA, 0xBB}));
        EXPECT_EQ(Payload_bytes(out.begin() + 2, out.end()), c.encoded);
        EXPECT_LE(c.encoded.size(), size_hint(payload));
    }
}

// A payload may leave apart from the other fields: those fields, followed by
// the payload's bytes, are the same encoding, within fields_size_hint.
TEST(Ipc_protocol, fields_followed_by_the_payload_make_the_encoding)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{5000}}) {
        const auto payload = payload_of(3, std::vector<std::uint8_t>(size, 0x6B));
        for (const auto& c : payload_messages(payload)) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            Payload_bytes out;
            c.write_fields(out);
            EXPECT_LE(out.size(), fields_size_hint);
            out.insert(out.end(), payload.payload.begin, payload.payload.end);
            EXPECT_EQ(out, c.encoded);
        }
    }
}

TEST(Ipc_protocol, every_message_reads_its_fields_in_wire_order)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        Bytes with_tail = c.golden;
        with_tail.push_back(0x5A); // bytes after the last field stay unread
        Deserializer in(view_of(with_tail));
        EXPECT_EQ(c.reencode(in), c.golden);
        EXPECT_EQ(in.remaining(), 1u);
    }
}

TEST(Ipc_protocol, every_truncation_is_rejected)
{
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        for (std::size_t length = 0; length < c.golden.size(); ++length) {
            Deserializer in(view_of(Bytes(c.golden.begin(), c.golden.begin() + static_cast<long>(length))));
            EXPECT_THROW(c.reencode(in), std::out_of_range) << "length " << length;
        }
    }
}

TEST(Ipc_protocol, received_payload_is_a_view_into_the_frame)
{
    const Bytes golden{0x00, 0x00, 0x03, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB};
    const auto frame = std::make_shared<Bytes>(golden);
    Deserializer in{nx::com::runtime::Payload_view(frame)};
    const auto message = read_call_method(in);
    EXPECT_EQ(message.payload.payload.buffer, frame);
    EXPECT_EQ(message.payload.payload.begin, frame->data() + 14);
    EXPECT_EQ(bytes_of(message.payload.payload), (Bytes{0xAA, 0xBB}));
}

TEST(Ipc_protocol, interface_description_halves_are_put_back_unchanged)
{
    Deserializer in(view_of({0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0x01, 0x80}));
    EXPECT_EQ(read_connect_result(in).interface_description, 0x8001FFFEu);
}

TEST(Ipc_protocol, whole_frame_of_the_worked_example)
{
    const auto header = oz::com::service::rpc::proto::encode_header({interface_id, call_method, 16});
    Bytes frame(header.begin(), header.end());
    const auto body = encode(Call_method{0, 3, 7, payload_of(0, {0xAA, 0xBB})});
    frame.insert(frame.end(), body.begin(), body.end());
    EXPECT_EQ(frame, (Bytes{0x3A, 0x5D, 0x11, 0x00, 0x09, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                            0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}));
}

} // namespace
} // namespace oz::com::bridge::ipc::test
