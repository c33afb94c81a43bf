#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "incidents.h"
#include "oz/com/bridge/someip/sd/serialization/component.h"
#include "test_support.h"
#include "../../protocol/test_support.h"

namespace oz::com::bridge::someip::sd::serialization::test {
namespace {

using Incident_log = protocol::test::Incident_log;

constexpr std::uint8_t find = 0x00;
constexpr std::uint8_t offer = 0x01;
constexpr std::uint8_t subscribe = 0x06;
constexpr std::uint8_t ack = 0x07;
constexpr std::uint8_t l4_udp = 0x11;
constexpr std::uint8_t l4_tcp = 0x06;

const Bytes udp_option = raw_ipv4_option(0x04, {192, 0, 2, 1}, l4_udp, 30501);
const Bytes tcp_option = raw_ipv4_option(0x04, {192, 0, 2, 1}, l4_tcp, 30502);
const Bytes multicast_option = raw_ipv4_option(0x14, {239, 1, 2, 3}, l4_udp, 30600);
const std::string udp_text = " udp=" + udp("192.0.2.1", 30501).to_string();
const std::string tcp_text = " tcp=" + tcp("192.0.2.1", 30502).to_string();
const std::string multicast_text = " multicast=" + udp("239.1.2.3", 30600).to_string();

Bytes find_entry() { return raw_entry(find, 0, 0, 0, 0, 0x1234, 0xFFFF, 0xFF, 3, 0xFFFFFFFF); }
Bytes offer_entry(std::uint8_t i1, std::uint8_t c1, std::uint8_t i2 = 0, std::uint8_t c2 = 0)
{
    return raw_entry(offer, i1, i2, c1, c2, 0x1234, 0x0001, 1, 0xFFFFFF, 7);
}
Bytes ack_entry(std::uint32_t ttl, std::uint8_t count)
{
    return raw_entry(ack, 0, 0, count, 0, 0x1234, 0x0001, 1, ttl, 0x00000005);
}

const std::string find_text = "find valid=1 service=1234 instance=ffff major=ff ttl=3 minor=ffffffff";
std::string offer_text(bool valid)
{
    return std::string("offer valid=") + (valid ? "1" : "0") + " service=1234 instance=1 major=1 ttl=ffffff minor=7";
}
std::string ack_text(bool valid, std::uint32_t ttl)
{
    char text[128];
    std::snprintf(text, sizeof(text),
                  "ack valid=%d service=1234 instance=1 major=1 ttl=%x eventgroup=5 counter=0 initial=0", valid ? 1 : 0,
                  ttl);
    return text;
}

struct Logged {
    std::uint16_t code;
    std::string detail;
    friend bool operator==(const Logged&, const Logged&) = default;
    friend void PrintTo(const Logged& logged, std::ostream* out) { *out << logged.code << " " << logged.detail; }
};

struct Case {
    const char* name;
    Bytes payload;
    std::vector<std::string> entries;
    std::vector<Logged> incidents;
    friend void PrintTo(const Case& test_case, std::ostream* out) { *out << test_case.name; }
};

Bytes with_entries_length(Bytes payload, std::uint32_t length)
{
    payload[4] = static_cast<std::uint8_t>(length >> 24U);
    payload[5] = static_cast<std::uint8_t>(length >> 16U);
    payload[6] = static_cast<std::uint8_t>(length >> 8U);
    payload[7] = static_cast<std::uint8_t>(length);
    return payload;
}

// The options length sits in the last 4 bytes of a payload without options.
Bytes with_options_length(Bytes payload, std::uint8_t length)
{
    payload.back() = length;
    return payload;
}

const std::vector<Case> cases = {
    {"empty_arrays", raw_payload({}, {}), {}, {}},
    {"eleven_bytes", Bytes(11, 0), {}, {{incidents::payload_too_short.code, ""}}},
    {"entries_length_beyond_payload",
     with_entries_length(raw_payload({find_entry()}, {}), 21),
     {},
     {{incidents::array_too_short.code, ""}}},
    {"options_length_missing", with_entries_length(Bytes(12, 0), 4), {}, {{incidents::array_length_missing.code, ""}}},
    {"options_length_beyond_payload",
     with_options_length(raw_payload({find_entry()}, {}), 1),
     {},
     {{incidents::array_too_short.code, ""}}},
    {"trailing_bytes_of_the_entries_array_are_ignored",
     raw_payload({find_entry(), Bytes(4, 0xEE)}, {}),
     {find_text},
     {}},
    {"entries_without_options",
     raw_payload({find_entry(), offer_entry(0, 0), ack_entry(3, 0)}, {}),
     {find_text, offer_text(false), ack_text(true, 3)},
     {}},
    {"offer_with_udp_and_tcp_runs",
     raw_payload({offer_entry(0, 1, 1, 1)}, {udp_option, tcp_option}),
     {offer_text(true) + udp_text + tcp_text},
     {}},
    {"offer_with_two_udp_endpoints_keeps_the_first",
     raw_payload({offer_entry(0, 2)}, {udp_option, raw_ipv4_option(0x04, {192, 0, 2, 9}, l4_udp, 1)}),
     {offer_text(false) + udp_text},
     {}},
    {"offer_with_load_balancing_and_udp",
     raw_payload({offer_entry(0, 2)}, {raw_load_balancing(), udp_option}),
     {offer_text(true) + udp_text},
     {}},
    {"load_balancing_of_length_6_ends_option_parsing",
     raw_payload({offer_entry(1, 1)}, {raw_load_balancing(6), udp_option}),
     {offer_text(false)},
     {{incidents::invalid_option.code, ""}, {incidents::first_run_malformed.code, ""}}},
    {"endpoint_option_with_multicast_address",
     raw_payload({offer_entry(0, 1)}, {raw_ipv4_option(0x04, {239, 1, 1, 1}, l4_udp, 1)}),
     {offer_text(false)},
     {{incidents::invalid_option.code, ""}, {incidents::first_run_malformed.code, ""}}},
    {"tcp_endpoint_option_with_multicast_address",
     raw_payload({offer_entry(0, 1)}, {raw_ipv4_option(0x04, {224, 0, 0, 1}, l4_tcp, 1)}),
     {offer_text(false)},
     {{incidents::invalid_option.code, ""}, {incidents::first_run_malformed.code, ""}}},
    {"multicast_option_with_unicast_address",
     raw_payload({ack_entry(3, 1)}, {raw_ipv4_option(0x14, {10, 0, 0, 1}, l4_udp, 1)}),
     {ack_text(false, 3)},
     {{incidents::invalid_option.code, ""}, {incidents::first_run_malformed.code, ""}}},
    {"endpoint_option_of_unknown_protocol",
     raw_payload({offer_entry(0, 1)}, {raw_ipv4_option(0x04, {10, 0, 0, 1}, 0x84, 1)}),
     {offer_text(false)},
     {{incidents::invalid_option.code, ""}, {incidents::first_run_malformed.code, ""}}},
    {"first_run_beyond_the_options_even_with_count_0",
     raw_payload({raw_entry(find, 3, 0, 0, 0, 0x1234, 0xFFFF, 0xFF, 3, 0xFFFFFFFF)},
                 {raw_load_balancing(), raw_load_balancing()}),
     {"find valid=0 service=1234 instance=ffff major=ff ttl=3 minor=ffffffff"},
     {{incidents::first_run_malformed.code, ""}}},
    {"second_run_beyond_the_options",
     raw_payload({offer_entry(0, 1, 1, 1)}, {udp_option}),
     {offer_text(false)},
     {{incidents::second_run_malformed.code, ""}}},
    {"find_with_an_endpoint_is_invalid",
     raw_payload({raw_entry(find, 0, 0, 1, 0, 0x1234, 0xFFFF, 0xFF, 3, 0xFFFFFFFF)}, {udp_option}),
     {"find valid=0 service=1234 instance=ffff major=ff ttl=3 minor=ffffffff"},
     {}},
    {"ack_with_multicast",
     raw_payload({ack_entry(3, 1)}, {multicast_option}),
     {ack_text(true, 3) + multicast_text},
     {}},
    {"ack_with_ttl_0_and_multicast_is_invalid",
     raw_payload({ack_entry(0, 1)}, {multicast_option}),
     {ack_text(false, 0)},
     {}},
    {"unknown_entry_type_ends_the_entries",
     raw_payload({find_entry(), raw_entry(0x05, 0, 0, 0, 0, 1, 1, 1, 1, 1), find_entry()}, {}),
     {find_text},
     {{incidents::unknown_entry_type.code, "Entry type: 0x5 - Discarded data: 32Bytes"}}},
    {"subscribe_with_flags_and_udp",
     raw_payload({raw_entry(subscribe, 0, 0, 1, 0, 0x4321, 2, 3, 10, 0x00FA0102)}, {udp_option}),
     {"subscribe valid=1 service=4321 instance=2 major=3 ttl=a eventgroup=102 counter=a initial=1" + udp_text},
     {}},
    {"option_running_past_the_array_stops_silently",
     raw_payload({offer_entry(0, 1, 1, 1)}, {udp_option, Bytes{0x00, 0x40, 0x04, 0x00, 1, 2}}),
     {offer_text(false)},
     {{incidents::second_run_malformed.code, ""}}},
    {"sd_endpoint_option_makes_an_offer_invalid",
     raw_payload({offer_entry(0, 1)}, {raw_ipv4_option(0x24, {192, 0, 2, 1}, l4_udp, 30490)}),
     {offer_text(false)},
     {}},
    {"unknown_option_type_makes_an_offer_invalid",
     raw_payload({offer_entry(0, 2)}, {udp_option, Bytes{0x00, 0x02, 0x33, 0x00, 0xAA}}),
     {offer_text(false) + udp_text},
     {}},
    {"endpoint_option_of_the_wrong_length_ends_option_parsing",
     raw_payload({offer_entry(0, 1)}, {[] {
                     auto option = raw_ipv4_option(0x04, {192, 0, 2, 1}, l4_udp, 30501, 10);
                     option.push_back(0);
                     return option;
                 }()}),
     {offer_text(false)},
     {{incidents::invalid_option.code, ""}, {incidents::first_run_malformed.code, ""}}},
    {"ipv6_endpoint",
     raw_payload({offer_entry(0, 1)}, {Bytes{0x00, 0x15, 0x06, 0x00, 0x20, 0x01, 0x0d, 0xb8, 0, 0,    0,    0,
                                             0,    0,    0,    0,    0,    0,    0,    1,    0, 0x11, 0x77, 0x1A}}),
     {offer_text(true) + " udp=" + udp("2001:db8::1", 30490).to_string()},
     {}},
};

class Deserializing : public ::testing::TestWithParam<Case> {};

TEST_P(Deserializing, delivers_the_expected_entries_and_incidents)
{
    const auto& test_case = GetParam();
    auto log = std::make_shared<Incident_log>();
    auto deserializer = create_component(log)->create_deserializer();
    Recording_handler handler;
    deserializer->deserialize(view_of(test_case.payload), handler);
    EXPECT_EQ(handler.lines, test_case.entries);
    std::vector<Logged> logged;
    for (const auto& entry : log->entries()) {
        logged.push_back({entry.code, entry.detail});
    }
    EXPECT_EQ(logged, test_case.incidents);
}

INSTANTIATE_TEST_SUITE_P(Cases, Deserializing, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace oz::com::bridge::someip::sd::serialization::test
