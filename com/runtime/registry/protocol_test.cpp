// Payload layouts of the registry protocol, byte for byte: each message as a
// table of its fields in wire order, encoded and decoded against the same
// golden bytes, then cut short, padded and corrupted.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/service/rpc/deserializer.h"
#include "protocol.h"
#include "registry_test_support.h"

namespace oz::com::registry::protocol {
namespace {

using oz::com::service::net::Endpoint;
using test::Bytes;
using test::concat;
using test::hex;

// The bytes are copied into a vector of their own, so callers may pass a temporary, as most tests
// below do.
Deserializer reader(const Bytes& bytes)
{
    return Deserializer(nx::com::runtime::Payload_view(std::make_shared<std::vector<std::uint8_t>>(bytes)));
}

// One field as it appears on the wire, length prefix included. The name is used only to label
// failures.
struct Field {
    const char* name;
    Bytes bytes;
};

// A message with its expected bytes and both directions of the codec. The callables hide the
// message type, so one loop can run every test over all the messages.
struct Golden {
    const char* message;
    std::vector<Field> fields;
    std::function<Payload_bytes()> encode;
    // Decodes the bytes and checks every field against the case.
    std::function<void(Deserializer&)> decode_and_check;
};

// Joins the fields with nothing between them, as on the wire. The first case gives 6 + 5 + 2 + 1 =
// 14 bytes.
Bytes payload_of(const Golden& golden)
{
    std::vector<Bytes> parts;
    for (const auto& field : golden.fields) {
        parts.push_back(field.bytes);
    }
    return concat(parts);
}

void expect_ids(const nx::com::runtime::Service_id& service_id, const nx::com::runtime::Instance_id& instance_id,
                const char* expected_service, const char* expected_instance)
{
    EXPECT_EQ(service_id.to_string(), expected_service);
    EXPECT_EQ(instance_id.to_string(), expected_instance);
}

// A string field is a four-byte length, low byte first, followed by the text without a terminator:
// "12" is 02 00 00 00 31 32. A new message type needs a row here to be covered by the loops below.
std::vector<Golden> golden_messages()
{
    return {
        {"register_service_result, the worked example",
         {{"service id", hex("02 00 00 00 31 32")},
          {"instance id", hex("01 00 00 00 31")},
          {"registration id", hex("07 00")},
          {"success", hex("01")}},
         [] {
             return encode(Register_service_result{"12", "1", 7, true});
         },
         [](Deserializer& in) {
             const auto message = decode_register_service_result(in);
             expect_ids(message.service_id, message.instance_id, "12", "1");
             EXPECT_EQ(message.registration_id, 7);
             EXPECT_TRUE(message.success);
         }},
        {"register_service_result, refused",
         {{"service id", hex("03 00 00 00 73 76 63")},
          {"instance id", hex("02 00 00 00 31 30")},
          {"registration id", hex("FF FF")},
          {"success", hex("00")}},
         [] {
             // A refused registration has the same layout and still carries a registration id;
             // only the last byte differs in meaning.
             return encode(Register_service_result{"svc", "10", 0xFFFF, false});
         },
         [](Deserializer& in) {
             const auto message = decode_register_service_result(in);
             expect_ids(message.service_id, message.instance_id, "svc", "10");
             EXPECT_EQ(message.registration_id, 0xFFFF);
             EXPECT_FALSE(message.success);
         }},
        {"register_service / request_service_proxy / find_notification",
         {{"service id", hex("02 00 00 00 31 32")}, {"instance id", hex("01 00 00 00 2A")}},
         [] {
             return encode(Service_ids{"12", "*"});
         },
         [](Deserializer& in) {
             const auto message = decode_service_ids(in);
             expect_ids(message.service_id, message.instance_id, "12", "*");
         }},
        {"service ids, both empty",
         {{"service id", hex("00 00 00 00")}, {"instance id", hex("00 00 00 00")}},
         [] {
             // An empty id is not left out: each still takes its four length bytes, so the payload
             // is 8 bytes long.
             return encode(Service_ids{"", ""});
         },
         [](Deserializer& in) {
             const auto message = decode_service_ids(in);
             expect_ids(message.service_id, message.instance_id, "", "");
         }},
        {"unregister_service",
         {{"service id", hex("02 00 00 00 31 32")},
          {"instance id", hex("01 00 00 00 31")},
          {"registration id", hex("02 01")}},
         [] {
             // The two bytes differ, so a swapped byte order shows up: 0x0102 has to be written as
             // 02 01.
             return encode(Unregister_service{"12", "1", 0x0102});
         },
         [](Deserializer& in) {
             const auto message = decode_unregister_service(in);
             expect_ids(message.service_id, message.instance_id, "12", "1");
             EXPECT_EQ(message.registration_id, 0x0102);
         }},
        {"connect_result, abstract socket name",
         {{"endpoint", hex("0B 00 00 00 61 75 64 73 3A 2F 2F 67 77 5F 32")}},
         [] { return encode(Connect_result{Endpoint::from_string("auds://gw_2")}); },
         [](Deserializer& in) { EXPECT_EQ(decode_connect_result(in).endpoint, Endpoint::from_string("auds://gw_2")); }},
        {"connect_result, socket path",
         {{"endpoint", hex("0B 00 00 00 75 64 73 3A 2F 2F 2F 67 77 5F 31")}},
         [] { return encode(Connect_result{Endpoint::from_string("uds:///gw_1")}); },
         [](Deserializer& in) { EXPECT_EQ(decode_connect_result(in).endpoint, Endpoint::from_string("uds:///gw_1")); }},
        {"create_service_proxy",
         {{"provider endpoint", hex("14 00 00 00 74 63 70 3A 2F 2F 31 32 37 2E 30 2E 30 2E 31 25 30 23 38 30")},
          {"service id", hex("02 00 00 00 31 32")},
          {"instance id", hex("01 00 00 00 33")},
          {"registration id", hex("FE FF")}},
         [] {
             return encode(Create_service_proxy{Endpoint::from_string("tcp://127.0.0.1#80"), "12", "3", 0xFFFE});
         },
         [](Deserializer& in) {
             const auto message = decode_create_service_proxy(in);
             // Compared as endpoints rather than as text, so the two spellings of the same address
             // count as equal.
             EXPECT_EQ(message.provider, Endpoint::from_string("tcp://127.0.0.1#80"));
             expect_ids(message.service_id, message.instance_id, "12", "3");
             EXPECT_EQ(message.registration_id, 0xFFFE);
         }},
    };
}

TEST(Registry_protocol, method_ids_and_interface)
{
    EXPECT_EQ(interface_id, 16);
    // The position in the list is the expected id, from connect at 0 to find_notification at 8.
    // Both sides of the connection rely on these numbers, so the entries must not be reordered.
    const std::vector<std::uint16_t> ids = {method::connect,
                                            method::connect_result,
                                            method::register_service,
                                            method::register_service_result,
                                            method::unregister_service,
                                            method::request_service_proxy,
                                            method::create_service_proxy,
                                            method::subscribe_find_notification,
                                            method::find_notification};
    for (std::uint16_t expected = 0; expected < ids.size(); ++expected) {
        EXPECT_EQ(ids[expected], expected);
    }
}

TEST(Registry_protocol, encodes_fields_in_wire_order)
{
    for (const auto& golden : golden_messages()) {
        SCOPED_TRACE(golden.message);
        const Payload_bytes encoded = golden.encode();
        const Bytes expected = payload_of(golden);
        ASSERT_EQ(Bytes(encoded.begin(), encoded.end()), expected);
        // Field by field, so that a failure names the field out of place.
        std::size_t offset = 0;
        for (const auto& field : golden.fields) {
            SCOPED_TRACE(field.name);
            EXPECT_EQ(Bytes(encoded.begin() + static_cast<std::ptrdiff_t>(offset),
                            encoded.begin() + static_cast<std::ptrdiff_t>(offset + field.bytes.size())),
                      field.bytes);
            // In the first case the fields start at offsets 0, 6, 11 and 13.
            offset += field.bytes.size();
        }
    }
}

TEST(Registry_protocol, decodes_golden_bytes_and_reads_exactly_its_fields)
{
    for (const auto& golden : golden_messages()) {
        SCOPED_TRACE(golden.message);
        auto in = reader(payload_of(golden));
        golden.decode_and_check(in);
        // Correct values alone would not show that the decoder stopped at the right place; nothing
        // left over does.
        EXPECT_EQ(in.remaining(), 0u);
    }
}

TEST(Registry_protocol, bytes_after_the_last_field_are_ignored)
{
    for (const auto& golden : golden_messages()) {
        SCOPED_TRACE(golden.message);
        // Three extra bytes stand for fields that a peer might append. The decoder must neither
        // fail on them nor consume them, so exactly three remain.
        auto in = reader(concat({payload_of(golden), hex("AA BB 00")}));
        golden.decode_and_check(in);
        EXPECT_EQ(in.remaining(), 3u);
    }
}

TEST(Registry_protocol, every_payload_cut_short_fails_as_a_whole)
{
    for (const auto& golden : golden_messages()) {
        SCOPED_TRACE(golden.message);
        const Bytes full = payload_of(golden);
        // Tries every shorter length, from the empty payload to one byte short. The cuts therefore
        // fall inside a length prefix, inside a text and between two fields.
        for (std::size_t length = 0; length < full.size(); ++length) {
            SCOPED_TRACE("length " + std::to_string(length));
            auto in = reader(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)));
            try {
                golden.decode_and_check(in);
                // Not fatal, so the remaining lengths are still tried.
                ADD_FAILURE() << "decoded a payload cut short";
            } catch (const std::out_of_range& error) {
                // The text shows that the deserializer's own bounds check stopped the read. An
                // endpoint cut short must fail here as well, before its text is parsed; a
                // std::invalid_argument would escape the handler and fail the test.
                EXPECT_STREQ(error.what(), "Read beyond the end of the data buffer");
            }
        }
    }
}

TEST(Registry_protocol, a_length_beyond_the_payload_fails_without_allocating_it)
{
    // The prefix claims 4294967295 bytes and two follow. Added to the read position in 32 bits,
    // that length would wrap round to a small number and seem to fit. The second payload claims
    // 2147483647, the largest signed 32-bit value. An attempt to allocate such a size would end in
    // another exception type, or none, and not pass as std::out_of_range.
    auto in = reader(hex("FF FF FF FF 31 32"));
    EXPECT_THROW(decode_service_ids(in), std::out_of_range);
    auto endpoint = reader(hex("FF FF FF 7F 75 64 73"));
    EXPECT_THROW(decode_connect_result(endpoint), std::out_of_range);
}

TEST(Registry_protocol, any_non_zero_success_byte_is_true)
{
    for (const std::uint8_t flag : {0x01, 0x02, 0x80, 0xFF}) {
        // Two one-letter ids and registration id 5 come before the flag. The values 0x02 and 0x80
        // would read as false if only the lowest bit were tested.
        auto in = reader(concat({hex("01 00 00 00 53 01 00 00 00 49 05 00"), Bytes{flag}}));
        EXPECT_TRUE(decode_register_service_result(in).success) << int(flag);
    }
    auto in = reader(hex("01 00 00 00 53 01 00 00 00 49 05 00 00"));
    EXPECT_FALSE(decode_register_service_result(in).success);
}

TEST(Registry_protocol, an_endpoint_text_that_names_no_endpoint_is_rejected)
{
    // Builds a string field by hand, because an Endpoint cannot carry these texts to the encoder.
    // Only the lowest length byte is filled in, which holds for texts of up to 255 bytes; the
    // longest here has 19.
    const auto string_field = [](const std::string& text) {
        Bytes bytes = {static_cast<std::uint8_t>(text.size()), 0, 0, 0};
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    };
    // In turn: no text, an unknown scheme, a host name in place of a numeric address, a port one
    // above 65535, and a path without a scheme. The length prefixes are all correct, so the text
    // itself is what gets rejected.
    for (const std::string text : {"", "bogus://x", "tcp://localhost#80", "udp://1.2.3.4#65536", "/tmp/socket"}) {
        SCOPED_TRACE(text);
        auto connect_result = reader(string_field(text));
        EXPECT_THROW(decode_connect_result(connect_result), std::invalid_argument);
        // The fields after the endpoint are complete, so a failure can come only from the
        // endpoint.
        auto create = reader(concat({string_field(text), hex("01 00 00 00 53 01 00 00 00 49 05 00")}));
        EXPECT_THROW(decode_create_service_proxy(create), std::invalid_argument);
    }
}

TEST(Registry_protocol, endpoint_and_id_texts_survive_a_round_trip)
{
    // The explicit length 9 keeps the null character and what follows it; built from the literal
    // alone, the string would end after "inst". The id must survive because strings are sent by
    // length, not by terminator.
    const Create_service_proxy sent{Endpoint::from_string("udp://fd00::1%0#3490"), "service/with spaces",
                                    std::string("inst\0ance", 9), 0};
    // The encoded bytes are held in a local so that both iterators come from the same buffer; two
    // calls to encode would give iterators into different ones.
    auto in = reader([&] {
        const auto bytes = encode(sent);
        return Bytes(bytes.begin(), bytes.end());
    }());
    const auto received = decode_create_service_proxy(in);
    EXPECT_EQ(received.provider, sent.provider);
    EXPECT_EQ(received.service_id, sent.service_id);
    EXPECT_EQ(received.instance_id, sent.instance_id);
    EXPECT_EQ(received.registration_id, 0);
}

} // namespace
} // namespace oz::com::registry::protocol
