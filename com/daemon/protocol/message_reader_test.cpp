/*
 * Runs the message reader over hand-built byte sequences and compares the messages it hands on, as
 * short texts, and the incident codes it logs with what each case lists. One table drives the
 * reader in datagram framing, where a bad message costs the rest of its datagram and reading goes
 * on; the other uses stream framing, where a bad length ends the connection. The feeders of the
 * test support play the connection and pass each answer back as the next ask. Single tests then
 * follow one message through its buffers and check the bytes that framing a message for sending
 * produces.
 */
#include "oz/com/bridge/someip/protocol/message_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oz/com/bridge/someip/protocol/incidents.h"
#include "oz/com/payload_buffer_manager.h"
#include "test_support.h"

namespace oz::com::bridge::someip::protocol::test {
namespace {

using Control = Message_reader::Control;

// What the reader handed on, one text per message: service id, method id
// and payload in hex.
struct Received {
    std::vector<std::string> messages;
    std::vector<std::uint16_t> incidents;
};

// The first four header bytes are service id and method id in wire order, so service 0x1234,
// method 0x0001 and payload AA BB give "12340001:aabb". An empty payload leaves nothing behind the
// colon.
std::string describe(const Message_rx& message)
{
    const auto& payload = message.payload.payload;
    return hex(message.header.data(), message.header.data() + 4) + ":" + hex(payload.begin, payload.end);
}

// The datagrams of a case go through one reader in turn, so a valid one placed last shows that the
// reader recovered from what came before it.
struct Datagram_case {
    const char* name;
    std::vector<Bytes> datagrams;
    std::vector<std::string> messages;
    std::vector<std::uint16_t> incidents;
    // gtest finds this by argument-dependent lookup and prints the case's name in a failure
    // instead of a dump of the object's bytes.
    friend void PrintTo(const Datagram_case& test_case, std::ostream* out) { *out << test_case.name; }
};

// These constants have to stand above the tables: objects of one source file are initialized from
// top to bottom, and the tables copy them.
const Bytes valid = message_bytes(0x1234, 0x0001, {0xAA, 0xBB});
const std::string valid_text = "12340001:aabb";
// The length field also counts the 8 header bytes that follow it, so 28 announces 28 - 8 = 20
// payload bytes while the message ends after its 16 header bytes.
const Bytes header_only_announcing_20 = message_bytes(0x1234, 0x0002, {}, message_type::request, 28);

// Incidents are listed in the order they are logged. In the short payload case, for example, 12
// bytes follow a header that announces 20: one incident, no message, and the valid datagram behind
// it is read as usual.
const std::vector<Datagram_case> datagram_cases = {
    {"two_messages_in_one_datagram",
     {join({message_bytes(0x1111, 0x0001, {1, 2, 3}), message_bytes(0x2222, 0x8002, {4}, message_type::notification)})},
     {"11110001:010203", "22228002:04"},
     {}},
    {"empty_payload_then_next_header",
     {join({message_bytes(0x1111, 0x0001, {}), valid})},
     {"11110001:", valid_text},
     {}},
    {"ten_bytes_are_no_header", {Bytes(10, 0x11), valid}, {valid_text}, {incidents::no_header.code}},
    {"a_short_tail_after_messages_is_no_header",
     {join({valid, message_bytes(0x1111, 0x0001, {}), Bytes(5, 0x11)}), valid},
     {valid_text, "11110001:", valid_text},
     {incidents::no_header.code}},
    {"a_bad_header_drops_only_what_follows_it",
     {join({valid, message_bytes(0x1111, 0x0001, {}, message_type::request, 4), valid}), valid},
     {valid_text, valid_text},
     {incidents::malformed_header.code}},
    {"short_payload_drops_the_rest_of_its_datagram_only",
     {join({header_only_announcing_20, Bytes(12, 0x55)}), valid},
     {valid_text},
     {incidents::truncated_payload.code}},
    {"header_at_datagram_end_never_takes_the_next_datagram",
     {header_only_announcing_20, valid},
     {valid_text},
     {incidents::truncated_payload.code}},
    {"length_below_8_drops_the_rest_of_its_datagram",
     {join({message_bytes(0x1111, 0x0001, {}, message_type::request, 4), valid}), valid},
     {valid_text},
     {incidents::malformed_header.code}},
    {"announced_payload_above_limit_is_refused",
     {join({message_bytes(0x1111, 0x0001, {}, message_type::request, 0xFFFFFFFF), valid}), valid},
     {valid_text},
     {incidents::malformed_header.code}},
    {"largest_allowed_payload_is_asked_for",
     {message_bytes(0x1111, 0x0001, Bytes(max_payload_size, 0x00)), valid},
     {"11110001:" + hex(Bytes(max_payload_size, 0x00)), valid_text},
     {}},
};

class Datagram_reading : public ::testing::TestWithParam<Datagram_case> {};

// Read as the reader asks (whole datagrams), and from a first ask of one
// header, as a connection that asked for one gives the first datagram in
// pieces: both read the same messages.
TEST_P(Datagram_reading, yields_the_expected_messages_and_incidents)
{
    const auto& test_case = GetParam();
    for (const bool header_first : {false, true}) {
        SCOPED_TRACE(header_first ? "first ask: one header" : "first ask: the reader's");
        Incident_log log;
        Received received;
        Message_reader reader(Message_reader::Framing::datagram,
                              [&](Message_rx&& message) { received.messages.push_back(describe(message)); });
        // A first ask of one header makes the feeder cut the first datagram into header and
        // payload pieces. The reader's own request covers a whole datagram, so that several
        // messages arrive in one read.
        auto ask = header_first ? Message_reader::first_request() : reader.next_request();
        for (const auto& datagram : test_case.datagrams) {
            // The answer to one datagram is the ask for the next, as on a connection that stays
            // open.
            ask = feed_datagram(reader, ask, datagram, log);
            // A size of 0 or an action from stop upwards would end the connection, which a bad
            // datagram must not do.
            ASSERT_NE(ask.size, 0U);
            ASSERT_LT(ask.action, Control::stop);
            // Every datagram after a first one comes whole.
            EXPECT_EQ(ask.size, reader.next_request().size);
        }
        EXPECT_EQ(received.messages, test_case.messages);
        // The whole list is compared, so an incident that a case doesn't name fails it as well.
        EXPECT_EQ(log.codes(), test_case.incidents);
        // A header whose payload fell short must not stay pending, or the start of the next
        // datagram would be taken for that payload.
        EXPECT_FALSE(reader.header_pending());
    }
}

// The case name becomes part of the test name, where gtest takes only letters, digits and
// underscores, and no name twice.
INSTANTIATE_TEST_SUITE_P(Cases, Datagram_reading, ::testing::ValuesIn(datagram_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Stream_case {
    const char* name;
    Bytes stream;
    std::vector<std::string> messages;
    std::vector<std::uint16_t> incidents;
    // What feed_stream returns: true when an answer of the reader ended the connection, false when
    // the bytes ran out while it still asked for more.
    bool closed;
    friend void PrintTo(const Stream_case& test_case, std::ostream* out) { *out << test_case.name; }
};

// A stream has no datagram border to pick up again at, so the valid message behind a bad length
// must not come out. The limit case announces max_payload_size + 8 + 1, one payload byte more than
// allowed.
const std::vector<Stream_case> stream_cases = {
    {"messages_follow_each_other",
     join({valid, message_bytes(0x1111, 0x0001, {}), valid}),
     {valid_text, "11110001:", valid_text},
     {},
     false},
    {"length_below_8_closes",
     join({message_bytes(0x1111, 0x0001, {}, 0, 4), valid}),
     {},
     {incidents::malformed_header.code},
     true},
    {"announced_payload_above_limit_closes_before_allocating",
     join({message_bytes(0x1111, 0x0001, {}, 0, max_payload_size + length_without_payload + 1), valid}),
     {},
     {incidents::malformed_header.code},
     true},
};

class Stream_reading : public ::testing::TestWithParam<Stream_case> {};

TEST_P(Stream_reading, yields_the_expected_messages_and_incidents)
{
    const auto& test_case = GetParam();
    Incident_log log;
    Received received;
    Message_reader reader(Message_reader::Framing::stream,
                          [&](Message_rx&& message) { received.messages.push_back(describe(message)); });
    EXPECT_EQ(feed_stream(reader, test_case.stream, log), test_case.closed);
    EXPECT_EQ(received.messages, test_case.messages);
    EXPECT_EQ(log.codes(), test_case.incidents);
}

INSTANTIATE_TEST_SUITE_P(Cases, Stream_reading, ::testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls the reader by hand instead of through a feeder, so that the answer between header and
// payload can be looked at.
TEST(Message_reader, asks_for_exactly_the_announced_payload_and_keeps_the_received_buffer)
{
    Incident_log log;
    std::vector<Message_rx> received;
    Message_reader reader(Message_reader::Framing::stream,
                          [&](Message_rx&& message) { received.push_back(std::move(message)); });
    const Bytes message = message_bytes(0xABCD, 0x8001, {9, 8, 7}, message_type::response);
    auto header = std::make_shared<nx::com::runtime::Payload_buffer>(message.begin(), message.begin() + 16);
    const Control ask = reader.read(nx::com::runtime::Payload_view(header), log);
    // The length field holds 8 + 3 = 11, which leaves 3 payload bytes to ask for.
    EXPECT_EQ(ask.size, 3U);
    EXPECT_EQ(ask.action, Control::proceed);
    // The payload continues a message: a TCP peer stalling in it is dropped.
    EXPECT_TRUE(ask.continues_message);
    // The header is kept in the reader until its payload comes; the next read completes the
    // message and calls the handler.
    EXPECT_TRUE(reader.header_pending());
    auto payload = std::make_shared<nx::com::runtime::Payload_buffer>(message.begin() + 16, message.end());
    const Control next = reader.read(nx::com::runtime::Payload_view(payload), log);
    EXPECT_EQ(next.size, header_size);
    EXPECT_FALSE(next.continues_message);
    ASSERT_EQ(received.size(), 1U);
    // The test lets go of its own references before it looks at the message, so the views inside
    // the message are what the checks below depend on.
    header.reset();
    payload.reset();
    // The message alone keeps its bytes alive.
    const auto& got = received.front();
    EXPECT_EQ(got.header.service_id(), 0xABCD);
    EXPECT_EQ(got.header.method_id(), 0x8001);
    EXPECT_EQ(got.header.length(), 11U);
    // Client id, session id and interface version are the fixed values message_bytes writes. The
    // protocol version is not set there: 1 is what a new header starts with.
    EXPECT_EQ(got.header.client_id(), 0x0102);
    EXPECT_EQ(got.header.session_id(), 0x0304);
    EXPECT_EQ(got.header.protocol_version(), 1);
    EXPECT_EQ(got.header.interface_version(), 5);
    EXPECT_EQ(got.header.message_type(), message_type::response);
    EXPECT_EQ(got.header.return_code(), 0);
    EXPECT_EQ(hex(got.payload.payload.begin, got.payload.payload.end), "090807");
    EXPECT_TRUE(log.entries().empty());
}

TEST(Message_tx, frames_the_header_in_wire_order)
{
    // Taken apart: 1234 service, 8100 method, 00000009 length (8 + 1 payload byte), 0102 client,
    // 0304 session, 01 protocol version, 05 interface version, 02 type, 00 return code, ee
    // payload.
    EXPECT_EQ(hex(message_bytes(0x1234, 0x8100, {0xEE}, message_type::notification)),
              "12348100000000090102030401050200ee");
    // Shows what a header holds without being told: zeros, except for the protocol version byte,
    // which is 1.
    Header_tx header;
    header.set_return_code(0x21);
    header.set_length(0x01020304);
    EXPECT_EQ(hex(header.data(), header.data() + header_size), "00000000010203040000000001000021");
}

TEST(Message_tx, framed_in_a_kept_buffer_holds_only_its_own_bytes)
{
    // Each size after one that was framed, sent and let go: a buffer handed
    // out again must not keep what the last message left in it.
    const auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();
    // Small sizes follow large ones on purpose: after 200 bytes come 0 and 3, after 70'000 comes
    // 1, where a reused buffer would show a wrong size or old bytes.
    for (const std::size_t size : {std::size_t{200}, std::size_t{0}, std::size_t{3}, std::size_t{240},
                                   std::size_t{70'000}, std::size_t{1}}) {
        Message_tx message;
        message.header.set_service_id(0x1234);
        message.header.set_payload_size(size);
        Bytes payload(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The pattern starts at a value that depends on the size: 200 bytes start with 200, 3
            // bytes are 3, 10, 17. Bytes left over from another size therefore differ from the
            // expected ones.
            payload[i] = static_cast<std::uint8_t>(i * 7 + size);
        }
        message.payload.payload =
            nx::com::runtime::Payload_view(std::make_shared<nx::com::runtime::Payload_buffer>(payload));
        // Framing without a buffer manager gives the reference bytes. Both results are
        // temporaries, let go at the end of the statement, before the next size is framed.
        EXPECT_EQ(*frame(message, *buffers), *frame(message)) << size << " B";
    }
}

} // namespace
} // namespace oz::com::bridge::someip::protocol::test
