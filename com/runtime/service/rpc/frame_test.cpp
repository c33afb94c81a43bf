// Frame header, wire primitives and the typed front ends, without sockets.

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/runtime/event_state.h"
#include "nx/testing/skip.h"
#include "oz/com/service/rpc/connection.h"
#include "oz/com/service/rpc/deserializer.h"
#include "oz/com/service/rpc/proto.h"
#include "oz/com/service/rpc/wire.h"

namespace oz::com::service::rpc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nx::com::runtime::Payload_view;
using nx::com::runtime::Serialized_payload;

// Guards the tests that compare whole encodings with byte literals. Multi-byte fields are spelled
// low byte first there, as 34 12 for 0x1234.
constexpr bool little_endian_host = std::endian::native == std::endian::little;

// The bytes move into a shared vector that the view is built on, so callers can pass temporaries
// and need not keep anything alive themselves.
Payload_view view_of(Bytes bytes) { return Payload_view(std::make_shared<Bytes>(std::move(bytes))); }

Serialized_payload payload_of(std::uint32_t type, Bytes bytes)
{
    return Serialized_payload{type, view_of(std::move(bytes))};
}

// Keeps what the typed front ends hand to the raw operations.
class Capturing_connection final : public Connection {
public:
    bool connect_to(const net::Endpoint&) override { return false; }
    void set_status_callback(Status_callback) override {}
    oz::com::Identity remote_identity() const override { return {}; }
    void stop() override {}
    // Only the latest registration is kept. A test that registers several handlers has to run each
    // one through registered before it registers the next.
    void register_method_impl(std::uint16_t method_id, Method_handler handler) override
    {
        registered_id = method_id;
        registered = std::move(handler);
    }
    // Receives the serialized arguments without a frame header, so tests can compare sent with the
    // bare parameter bytes. Each call overwrites the one before.
    void invoke_impl(std::uint16_t method_id, Payload_bytes payload) override
    {
        sent_id = method_id;
        sent = std::move(payload);
    }

    std::uint16_t registered_id{0};
    Method_handler registered;
    std::uint16_t sent_id{0};
    Payload_bytes sent;
};

// A header and its wire form. The test uses the pair in both directions against literal bytes, so
// an encoder and a decoder that share the same mistake still fail, which a plain round trip would
// not show.
struct Header_case {
    const char* name;
    proto::Header header;
    Bytes bytes;
};

TEST(Rpc_frame, header_golden_bytes_encode_and_decode)
{
    if (!little_endian_host) {
        NX_SKIP_BY_DESIGN("golden bytes are written for a little-endian host");
    }
    // Each row is the magic 3A 5D, two 16-bit ids and a 32-bit payload length, ten bytes in all.
    // The length 0x04030201 has to come out as 01 02 03 04, so a dropped or swapped length byte
    // shows, and 0x1234 with 0xABCD does the same for the ids.
    const std::vector<Header_case> cases{
        {"registry method 3, 14 bytes", {16, 3, 14}, {0x3A, 0x5D, 0x10, 0x00, 0x03, 0x00, 0x0E, 0x00, 0x00, 0x00}},
        {"registry connect, empty", {16, 0, 0}, {0x3A, 0x5D, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"ipc call_method, 16 bytes", {17, 9, 16}, {0x3A, 0x5D, 0x11, 0x00, 0x09, 0x00, 0x10, 0x00, 0x00, 0x00}},
        {"every length byte distinct",
         {17, 14, 0x04030201},
         {0x3A, 0x5D, 0x11, 0x00, 0x0E, 0x00, 0x01, 0x02, 0x03, 0x04}},
        {"all ones", {0xFFFF, 0xFFFF, 0xFFFFFFFF}, {0x3A, 0x5D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"byte order of ids", {0x1234, 0xABCD, 0}, {0x3A, 0x5D, 0x34, 0x12, 0xCD, 0xAB, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto encoded = proto::encode_header(c.header);
        EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), c.bytes);
        const auto decoded = proto::decode_header(c.bytes.data(), c.bytes.size());
        // ASSERT and not EXPECT, because the next line dereferences the optional. A failure here
        // ends the whole test, later cases included.
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, c.header);
    }
}

TEST(Rpc_frame, header_decode_rejects_wrong_size_and_magic)
{
    // The same bytes as the first golden row, so they are valid as they stand. Each case below
    // changes either the size or the magic and nothing else, which ties the rejection to that
    // change.
    const Bytes good{0x3A, 0x5D, 0x10, 0x00, 0x03, 0x00, 0x0E, 0x00, 0x00, 0x00};
    Bytes longer = good;
    longer.push_back(0);
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"nine bytes", Bytes(good.begin(), good.end() - 1)},
        {"eleven bytes", longer},
        {"magic byte-swapped", {0x5D, 0x3A, 0x10, 0x00, 0x03, 0x00, 0x0E, 0x00, 0x00, 0x00}},
        {"magic off by one", {0x3B, 0x5D, 0x10, 0x00, 0x03, 0x00, 0x0E, 0x00, 0x00, 0x00}},
        {"empty", {}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(proto::decode_header(bytes.data(), bytes.size()).has_value());
    }
    // The size is right here and only the pointer is null, so decode_header has to look at the
    // pointer before it reads, not rely on the size check.
    EXPECT_FALSE(proto::decode_header(nullptr, proto::header_size).has_value());
    // Pins the size that the nine and eleven byte cases lie on either side of: 2 for the magic, 2
    // and 2 for the ids, 4 for the length.
    EXPECT_EQ(proto::header_size, 10u);
}

// One primitive: how it is written, the exact bytes, and how reading them
// back must look.
struct Primitive_case {
    const char* name;
    // Type-erased so that one table can hold cases whose values have different types.
    std::function<void(Payload_bytes&)> write;
    Bytes bytes;
    // Makes its own expectations, as the value's type differs from case to case. It must also
    // consume the whole encoding, because the loop expects nothing to remain.
    std::function<void(Deserializer&)> check_read;
};

TEST(Rpc_wire, primitives_round_trip_with_golden_bytes)
{
    if (!little_endian_host) {
        NX_SKIP_BY_DESIGN("golden bytes are written for a little-endian host");
    }
    using nx::com::runtime::Event_state;
    // Strings and vectors start with a 32-bit count, a serialized payload with a 32-bit type and a
    // 32-bit length. The lambdas are generic, so in has a dependent type and read needs the
    // template keyword to parse.
    const std::vector<Primitive_case> cases{
        {"u8",
         [](auto& out) { wire::write(out, static_cast<unsigned char>(0xAB)); },
         {0xAB},
         [](auto& in) { EXPECT_EQ(in.template read<unsigned char>(), 0xAB); }},
        {"u16",
         [](auto& out) { wire::write(out, static_cast<unsigned short>(0x1234)); },
         {0x34, 0x12},
         [](auto& in) { EXPECT_EQ(in.template read<unsigned short>(), 0x1234); }},
        {"u32",
         [](auto& out) { wire::write(out, 0x12345678u); },
         {0x78, 0x56, 0x34, 0x12},
         [](auto& in) { EXPECT_EQ(in.template read<unsigned int>(), 0x12345678u); }},
        {"bool true",
         [](auto& out) { wire::write(out, true); },
         {0x01},
         [](auto& in) { EXPECT_TRUE(in.template read<bool>()); }},
        {"bool false",
         [](auto& out) { wire::write(out, false); },
         {0x00},
         [](auto& in) { EXPECT_FALSE(in.template read<bool>()); }},
        {"event state",
         [](auto& out) { wire::write(out, Event_state::subscribed); },
         {0x01},
         [](auto& in) { EXPECT_EQ(in.template read<Event_state>(), Event_state::subscribed); }},
        {"string",
         [](auto& out) { wire::write(out, std::string("12")); },
         {0x02, 0x00, 0x00, 0x00, 0x31, 0x32},
         [](auto& in) { EXPECT_EQ(in.template read<std::string>(), "12"); }},
        {"empty string",
         [](auto& out) { wire::write(out, std::string()); },
         {0x00, 0x00, 0x00, 0x00},
         [](auto& in) { EXPECT_EQ(in.template read<std::string>(), ""); }},
        {"string with NUL",
         [](auto& out) { wire::write(out, std::string("a\0b", 3)); },
         {0x03, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62},
         [](auto& in) { EXPECT_EQ(in.template read<std::string>(), std::string("a\0b", 3)); }},
        {"u32 vector",
         [](auto& out) {
             // The prefix counts elements, not bytes: 2 here, although 8 bytes follow. The zero
             // element shows that zeros are written out in full.
             wire::write(out, std::vector<unsigned int>{0, 0x04030201});
         },
         {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04},
         [](auto& in) {
             // The parentheses round the expected vector keep the comma in its braces from
             // splitting the macro's arguments.
             EXPECT_EQ(in.template read<std::vector<unsigned int>>(), (std::vector<unsigned int>{0, 0x04030201}));
         }},
        {"empty u32 vector",
         [](auto& out) { wire::write(out, std::vector<unsigned int>{}); },
         {0x00, 0x00, 0x00, 0x00},
         [](auto& in) { EXPECT_TRUE(in.template read<std::vector<unsigned int>>().empty()); }},
        {"serialized payload",
         [](auto& out) {
             // Type 0 still takes its four bytes. With the length 2 and the two payload bytes that
             // makes ten.
             wire::write(out, payload_of(0, {0xAA, 0xBB}));
         },
         {0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB},
         [](auto& in) {
             const auto value = in.template read<Serialized_payload>();
             EXPECT_EQ(value.serialization_type, 0u);
             EXPECT_EQ(Bytes(value.payload.begin, value.payload.end), (Bytes{0xAA, 0xBB}));
         }},
        {"empty serialized payload",
         [](auto& out) {
             // This view has no buffer at all, yet the type and a zero length are still written,
             // eight bytes together.
             wire::write(out, Serialized_payload{7, {}});
         },
         {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         [](auto& in) {
             const auto value = in.template read<Serialized_payload>();
             EXPECT_EQ(value.serialization_type, 7u);
             EXPECT_TRUE(value.payload.empty());
             EXPECT_EQ(value.payload.buffer, nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Payload_bytes out;
        c.write(out);
        EXPECT_EQ(out, c.bytes);
        // Reads the expected bytes and not out, so a faulty writer cannot cause or hide a reader
        // failure. c is const, so the view gets its own copy.
        Deserializer in(view_of(c.bytes));
        c.check_read(in);
        // The value alone would not reveal a reader that left part of the encoding behind, and in
        // a real call the next parameter would then start at the wrong byte.
        EXPECT_EQ(in.remaining(), 0u);
    }
}

TEST(Rpc_wire, a_non_zero_bool_byte_reads_as_true)
{
    // 0x02 and 0x80 have the lowest bit clear, so a reader that tested just that bit would fail on
    // them.
    for (const std::uint8_t byte : {0x01, 0x02, 0x80, 0xFF}) {
        Deserializer in(view_of({byte}));
        // The cast makes a failure print a number instead of a character.
        EXPECT_TRUE(in.read_bool()) << int(byte);
    }
}

TEST(Rpc_wire, reads_past_the_end_throw_the_fixed_text_without_huge_allocations)
{
    using Read = std::function<void(Deserializer&)>;
    // The values read are dropped in these lambdas, since the exception is the result looked for.
    const Read u8 = [](auto& in) { in.read_u8(); };
    const Read u16 = [](auto& in) { in.read_u16(); };
    const Read u32 = [](auto& in) { in.read_u32(); };
    const Read string = [](auto& in) { in.read_string(); };
    const Read vector = [](auto& in) { in.read_u32_vector(); };
    const Read payload = [](auto& in) { in.read_serialized_payload(); };
    struct Case {
        const char* name;
        Bytes bytes;
        Read read;
    };
    // Lengths and counts larger than what is left, up to the largest the
    // field can hold, fail before anything is reserved.
    const std::vector<Case> cases{
        {"u8 of nothing", {}, u8},
        {"u16 of one byte", {0x01}, u16},
        {"u32 of three bytes", {0x01, 0x02, 0x03}, u32},
        {"string without its length", {0x05, 0x00, 0x00}, string},
        {"string length 5 over 2 bytes", {0x05, 0x00, 0x00, 0x00, 0x61, 0x62}, string},
        {"string length 4 GiB - 1", {0xFF, 0xFF, 0xFF, 0xFF, 0x61}, string},
        {"vector without its count", {}, vector},
        {"vector count 3 over 2 elements", {0x03, 0x00, 0x00, 0x00, 1, 0, 0, 0, 2, 0, 0, 0}, vector},
        {"vector count 4 G - 1", {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, vector},
        {"vector count 1 G, nothing after", {0x00, 0x00, 0x00, 0x40}, vector},
        {"payload without its length", {0, 0, 0, 0}, payload},
        {"payload length 3 over 2 bytes", {0, 0, 0, 0, 0x03, 0, 0, 0, 0xAA, 0xBB}, payload},
        {"payload length 4 GiB - 1", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, payload},
    };
    // In the case of 3 over 2 elements, 12 bytes are needed and 8 are left. The count 0x40000000
    // is there for overflow: times 4 it is 0x100000000, which is 0 in 32 bits, and a check done in
    // that width would accept it with nothing left to read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Deserializer in(view_of(c.bytes));
        // Written out instead of EXPECT_THROW so that the text can be compared as well. An
        // exception of another type, such as std::bad_alloc or std::length_error from an oversized
        // reserve, is not caught here and fails the test.
        try {
            c.read(in);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& failure) {
            EXPECT_STREQ(failure.what(), "Read beyond the end of the data buffer");
        }
    }
}

TEST(Rpc_wire, a_read_payload_views_the_received_buffer_and_keeps_it_alive)
{
    // Type 5, length 3, the payload AA BB CC, then two bytes that belong to neither.
    auto buffer = std::make_shared<Bytes>(Bytes{0x05, 0, 0, 0, 0x03, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xEE, 0xFF});
    Serialized_payload value;
    {
        // The reader ends with this block, so the checks after it cannot lean on the view it held.
        Deserializer in{Payload_view(buffer)};
        value = in.read_serialized_payload();
        EXPECT_EQ(in.remaining(), 2u); // left unread, and that is fine
    }
    EXPECT_EQ(value.serialization_type, 5u);
    EXPECT_EQ(value.payload.buffer, buffer);
    // Equal pointers prove that nothing was copied. The offset 8 is the type and the length, four
    // bytes each.
    EXPECT_EQ(value.payload.begin, buffer->data() + 8);
    EXPECT_EQ(value.payload.size(), 3u);
    // Watches the vector without owning it. After buffer.reset() the payload in value is the last
    // owner, so the bytes must still exist, and clearing value must free them. An owner left
    // behind anywhere else would fail the final check.
    const std::weak_ptr<Bytes> watch = buffer;
    buffer.reset();
    EXPECT_FALSE(watch.expired());
    value = {};
    EXPECT_TRUE(watch.expired());
}

TEST(Rpc_wire, invoke_lays_out_the_worked_examples)
{
    if (!little_endian_host) {
        NX_SKIP_BY_DESIGN("golden bytes are written for a little-endian host");
    }
    // One connection takes all three calls, and each replaces sent_id and sent, so the
    // expectations have to follow their own invoke directly.
    Capturing_connection connection;

    // register_service_result("12", "1", 7, true) of the registry protocol.
    connection.invoke(3, std::string("12"), std::string("1"), static_cast<unsigned short>(7), true);
    EXPECT_EQ(connection.sent_id, 3);
    // The two strings take 4 + 2 and 4 + 1 bytes, the unsigned short 2 and the bool 1. That makes
    // 14, the length in the first golden header. Nothing separates the parameters or marks their
    // types, so both sides must agree on the list.
    EXPECT_EQ(connection.sent,
              (Payload_bytes{0x02, 0x00, 0x00, 0x00, 0x31, 0x32, 0x01, 0x00, 0x00, 0x00, 0x31, 0x07, 0x00, 0x01}));

    // call_method(provided 0, method 3, call 7, payload type 0 AA BB) of the
    // inter-process protocol.
    connection.invoke(9, static_cast<unsigned short>(0), static_cast<unsigned short>(3), static_cast<unsigned short>(7),
                      payload_of(0, {0xAA, 0xBB}));
    EXPECT_EQ(connection.sent_id, 9);
    // Three 16-bit values take 6 bytes, the type and the length 4 each, and AA BB 2: 16 in all,
    // the length in the golden call_method header.
    EXPECT_EQ(connection.sent,
              (Payload_bytes{0x00, 0x00, 0x03, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA,
                             0xBB}));

    // The id has to go from 9 back to 0 and the 16 earlier bytes have to vanish, which shows that
    // a call without arguments reaches invoke_impl too.
    connection.invoke(0);
    EXPECT_EQ(connection.sent_id, 0);
    EXPECT_TRUE(connection.sent.empty());
}

TEST(Rpc_wire, registered_callables_read_their_parameters_in_order)
{
    using nx::com::runtime::Event_state;
    Capturing_connection connection;

    // Set inside the handler, because its expectations would go unnoticed if it never ran.
    bool called = false;
    // The parameter list is the wire format. C++ leaves the order in which function arguments are
    // evaluated open, so the reads have to be sequenced explicitly. Different types and values in
    // each place make a wrong order show.
    connection.register_method(5,
                               [&](unsigned char a, unsigned short b, unsigned int c, bool d, const std::string& e,
                                   std::vector<unsigned int> f, Serialized_payload g, Event_state h) {
                                   called = true;
                                   EXPECT_EQ(a, 1);
                                   EXPECT_EQ(b, 0x0203);
                                   EXPECT_EQ(c, 0x04050607u);
                                   EXPECT_TRUE(d);
                                   EXPECT_EQ(e, "id");
                                   EXPECT_EQ(f, (std::vector<unsigned int>{9}));
                                   EXPECT_EQ(g.serialization_type, 3u);
                                   EXPECT_EQ(Bytes(g.payload.begin, g.payload.end), (Bytes{0xEE}));
                                   EXPECT_EQ(h, Event_state::subscribed);
                               });
    EXPECT_EQ(connection.registered_id, 5);

    // A second connection plays the sender, so invoke and register_method are checked against each
    // other and not against literal bytes. That is why this test needs no byte order check.
    Capturing_connection sender;
    sender.invoke(5, static_cast<unsigned char>(1), static_cast<unsigned short>(0x0203), 0x04050607u, true,
                  std::string("id"), std::vector<unsigned int>{9}, payload_of(3, {0xEE}), Event_state::subscribed);
    sender.sent.push_back(0x77); // trailing bytes are not read
    Deserializer in(view_of(sender.sent));
    connection.registered(in);
    EXPECT_TRUE(called);
    // Exactly the byte pushed on above, so the handler consumed its own parameters and no more.
    EXPECT_EQ(in.remaining(), 1u);
}

TEST(Rpc_wire, a_callable_without_parameters_ignores_the_payload)
{
    Capturing_connection connection;
    int calls = 0;
    // Captures calls by reference and adds to it, so one counter covers both runs, with and
    // without payload bytes.
    connection.register_method(1, [&] { ++calls; });
    Deserializer empty(Payload_view{});
    connection.registered(empty);
    Deserializer some(view_of({1, 2, 3}));
    connection.registered(some);
    EXPECT_EQ(calls, 2);
    // Ignoring the payload means not consuming it: the position stays where it was.
    EXPECT_EQ(some.remaining(), 3u);

    // A plain function and a std::function work like lambdas.
    static int plain_calls = 0;
    // A local struct, because C++ allows no function definition inside a function body. Its member
    // cannot use the test's automatic variables, hence the static counter.
    struct Plain {
        static void call(unsigned short) { ++plain_calls; }
    };
    connection.register_method(2, &Plain::call);
    Deserializer two(view_of({1, 0}));
    connection.registered(two);
    EXPECT_EQ(plain_calls, 1);

    // Adds its argument instead of one. calls is 2 at this point, so the 7 expected below shows
    // both that the handler ran and that the value 5 arrived.
    std::function<void(unsigned int)> wrapped = [&](unsigned int value) { calls += static_cast<int>(value); };
    connection.register_method(3, wrapped);
    Deserializer four(view_of({5, 0, 0, 0}));
    connection.registered(four);
    EXPECT_EQ(calls, 7);

    // A handler with parameters fails on an empty payload.
    connection.register_method(4, [](unsigned char) {});
    Deserializer nothing(Payload_view{});
    // The exception passes through the handler to whoever runs it, so that caller has to be ready
    // for a payload too short for the parameters.
    EXPECT_THROW(connection.registered(nothing), std::out_of_range);
}

TEST(Rpc_status, texts)
{
    using Status = Connection::Status;
    // The last two values have no name and can only come from a cast, as with a number taken from
    // outside. to_string must still give them a text.
    const std::vector<std::pair<Status, const char*>> cases{
        {Status::connection_established, "connection established"},
        {Status::connection_error, "connection error"},
        {Status::connection_closed, "connection closed"},
        {Status::connection_declined, "connection declined"},
        {Status::communication_syntax_error, "communication syntax error"},
        {static_cast<Status>(5), "INVALID"},
        {static_cast<Status>(0xFF), "INVALID"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_STREQ(to_string(status), text) << int(status);
        // Holds only if the value survives a trip through one unsigned byte. With a signed
        // underlying type, 0xFF would read as -1 on the left and 255 on the right.
        EXPECT_EQ(static_cast<int>(status), static_cast<int>(static_cast<std::uint8_t>(status)));
    }
}

} // namespace
} // namespace oz::com::service::rpc
