// SD payloads checked against an independent SOME/IP-SD codec (scapy): what
// our serializer writes, scapy reads as the same entries and endpoints; what
// scapy writes, our deserializer delivers as the same records. Skipped where
// python3-scapy is not installed.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "oz/com/bridge/someip/protocol/message.h"
#include "oz/com/bridge/someip/sd/serialization/component.h"
#include "oz/com/payload_buffer_manager.h"
#include "test_support.h"
#include "../../protocol/scapy_peer.h"
#include "../../protocol/test_support.h"

namespace oz::com::bridge::someip::sd::serialization::test {
namespace {

using protocol::test::scapy_available;
using protocol::test::split;

// The first argument selects what the peer does: parse, build or pcap.
std::string run_peer(std::vector<std::string> arguments)
{
    return protocol::test::run_python_peer(SD_SCAPY_PEER, std::move(arguments));
}

// The peer's text of one entry.
std::string hex_number(std::uint32_t value)
{
    // Eight hex digits and the terminator fit easily. There is no prefix or padding, and the peer
    // must print numbers the same way because whole lines are compared.
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

template <typename Value>
std::string endpoint(const char* name, const nx::com::optional<Value>& option)
{
    if (!option.has_value()) {
        return {};
    }
    const auto& endpoint = option.value().endpoint;
    return std::string(" ") + name + "=" + endpoint.address().to_string() + ":" + hex_number(endpoint.port());
}

// The fields every entry kind has; the offer in the first test gives "offer 1234 1 2 ffffff".
template <typename Entry>
std::string head(const char* name, const Entry& entry)
{
    return std::string(name) + " " + hex_number(entry.service_id) + " " + hex_number(entry.instance_id) + " " +
        hex_number(entry.major_version) + " " + hex_number(entry.ttl);
}

// For the subscribe entry in the first test this gives " eventgroup=10 counter=3 initial=1".
template <typename Entry>
std::string eventgroup(const Entry& entry)
{
    return " eventgroup=" + hex_number(entry.eventgroup_id) + " counter=" + hex_number(entry.counter) +
        " initial=" + (entry.initial_data_requested ? "1" : "0");
}

std::string peer_text(const Find_service_entry& entry)
{
    return head("find", entry) + " minor=" + hex_number(entry.minor_version);
}
std::string peer_text(const Offer_service_entry& entry)
{
    // UDP comes before TCP whatever their option indexes are, so the text does not depend on how
    // options were shared.
    return head("offer", entry) + " minor=" + hex_number(entry.minor_version) + endpoint("udp", entry.udp_endpoint) +
        endpoint("tcp", entry.tcp_endpoint);
}
std::string peer_text(const Subscribe_entry& entry)
{
    return head("subscribe", entry) + eventgroup(entry) + endpoint("udp", entry.udp_endpoint) +
        endpoint("tcp", entry.tcp_endpoint);
}
std::string peer_text(const Subscribe_ack_entry& entry)
{
    return head("ack", entry) + eventgroup(entry) + endpoint("multicast", entry.multicast_endpoint);
}

// Records every delivered entry, also one with invalid options, so that a bad entry shows in the
// comparison instead of vanishing. Once all_valid turns false it stays false.
class Peer_text_handler final : public Entry_handler {
public:
    void on_find_service_entry(const Find_service_entry& entry) override { add(entry); }
    void on_offer_service_entry(const Offer_service_entry& entry) override { add(entry); }
    void on_subscribe_entry(const Subscribe_entry& entry) override { add(entry); }
    void on_subscribe_ack_entry(const Subscribe_ack_entry& entry) override { add(entry); }

    std::vector<std::string> lines;
    bool all_valid{true};

private:
    template <typename Entry>
    void add(const Entry& entry)
    {
        lines.push_back(peer_text(entry));
        all_valid = all_valid && entry.options_valid;
    }
};

// The check for scapy covers the tshark test as well, because the Python peer writes the capture
// that tshark reads.
class Sd_scapy_check : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!scapy_available()) {
            NX_SKIP_MISSING("python3-scapy is not installed");
        }
    }

    // Must stay ahead of component, whose initializer uses it; members are initialized in the
    // order of declaration.
    std::shared_ptr<protocol::test::Incident_log> log = std::make_shared<protocol::test::Incident_log>();
    std::shared_ptr<Component> component = create_component(log);
};

TEST_F(Sd_scapy_check, scapy_reads_our_entries_and_shared_options)
{
    std::vector<Bytes> payloads;
    // The callback copies the bytes and leaves the pointer alone; the serializer drops its own
    // reference afterwards.
    auto serializer = component->create_serializer(
        std::make_shared<oz::com::Payload_buffer_manager>(),
        [&](std::shared_ptr<Bytes>&& payload) { payloads.push_back(*payload); }, 1024);
    std::vector<std::string> expected;
    Offer_service_entry offer;
    offer.service_id = 0x1234;
    offer.instance_id = 1;
    offer.major_version = 2;
    offer.minor_version = 9;
    // The largest value that fits the 24-bit field, so all three bytes are exercised.
    offer.ttl = 0xFFFFFF;
    offer.udp_endpoint = Endpoint_option{udp("192.0.2.10", 30501)};
    offer.tcp_endpoint = Endpoint_option{tcp("192.0.2.10", 30502)};
    Find_service_entry find;
    find.service_id = 0x4321;
    // All ones in the instance and both versions are the SD wildcards for any instance and any
    // version. They must pass through unchanged.
    find.instance_id = 0xFFFF;
    find.major_version = 0xFF;
    find.minor_version = 0xFFFFFFFF;
    find.ttl = 3;
    Subscribe_entry subscribe;
    subscribe.service_id = 0x1234;
    subscribe.instance_id = 1;
    subscribe.major_version = 2;
    subscribe.ttl = 5;
    subscribe.counter = 3;
    subscribe.initial_data_requested = true;
    subscribe.eventgroup_id = 0x10;
    // An IPv6 option takes 24 bytes where the others here take 12, so a reader has to step through
    // the options by their length.
    subscribe.udp_endpoint = Endpoint_option{udp("2001:db8::7", 40000)};
    Subscribe_ack_entry ack;
    ack.service_id = 0x1234;
    ack.instance_id = 1;
    ack.major_version = 2;
    ack.ttl = 5;
    // The counter and the initial data flag keep their defaults, so the expected text ends its
    // eventgroup part with "counter=0 initial=0".
    ack.eventgroup_id = 0x10;
    ack.multicast_endpoint = Multicast_option{udp("239.0.0.5", 30600)};
    serializer->add_entry(offer);
    expected.push_back(peer_text(offer));
    serializer->add_entry(find);
    expected.push_back(peer_text(find));
    serializer->add_entry(subscribe);
    expected.push_back(peer_text(subscribe));
    serializer->add_entry(ack);
    expected.push_back(peer_text(ack));
    // A second offer on the same endpoints: its options are shared.
    offer.service_id = 0x5555;
    serializer->add_entry(offer);
    expected.push_back(peer_text(offer));
    serializer->flush();
    // Everything fits in one message: 8 bytes of head, 5 entries of 16, 4 bytes of options length
    // and 12 + 12 + 24 + 12 bytes of options make 152, far below 1024.
    ASSERT_EQ(payloads.size(), 1U);
    EXPECT_EQ(split(run_peer({"parse", protocol::test::hex(payloads[0])}), '\n'), expected);
}

// Each line from the peer has the form "payload hex = entry;entry", with the entries in the text
// form of peer_text.
TEST_F(Sd_scapy_check, our_deserializer_reads_what_scapy_builds)
{
    const auto lines = split(run_peer({"build"}), '\n');
    // With no lines the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(lines.empty());
    auto deserializer = component->create_deserializer();
    for (const auto& line : lines) {
        const auto separator = line.find(" = ");
        ASSERT_NE(separator, std::string::npos) << line;
        // A fresh handler for each line keeps the entries of one payload out of the next
        // comparison.
        Peer_text_handler handler;
        deserializer->deserialize(view_of(protocol::test::from_hex(line.substr(0, separator))), handler);
        EXPECT_EQ(handler.lines, split(line.substr(separator + 3), ';')) << line;
        EXPECT_TRUE(handler.all_valid) << line;
    }
    // The deserializer reports problems only through the log, so an empty log shows that it
    // accepted every payload without complaint.
    EXPECT_TRUE(log->entries().empty());
}

// Wireshark's SOME/IP-SD dissector reads our messages (header from the
// transport, payload from the serializer) as written, with no expert
// warning.
TEST_F(Sd_scapy_check, tshark_decodes_our_sd_messages_without_warnings)
{
    const std::string tshark = nx::testing::find_program("tshark");
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark is not installed");
    }
    std::vector<Bytes> payloads;
    auto serializer = component->create_serializer(
        std::make_shared<oz::com::Payload_buffer_manager>(),
        [&](std::shared_ptr<Bytes>&& payload) { payloads.push_back(*payload); }, 1024);
    std::vector<std::string> expected;
    // The 120 entries alone take 120 * 16 = 1920 bytes, so the 1024-byte limit forces a split and
    // option indexes have to start again in each message.
    for (std::uint16_t at = 0; at < 60; ++at) {
        Offer_service_entry offer;
        offer.service_id = static_cast<std::uint16_t>(0x1000 + at);
        offer.instance_id = 1;
        offer.major_version = 1;
        offer.ttl = 3;
        offer.udp_endpoint = Endpoint_option{udp("192.0.2.1", 30501)};
        // Odd offers have one option and even ones two, so both forms of the option counts occur.
        // The UDP endpoint is the same throughout, while each TCP port is used once.
        if (at % 2 == 0) {
            offer.tcp_endpoint = Endpoint_option{tcp("192.0.2.1", static_cast<std::uint16_t>(40000 + at))};
        }
        serializer->add_entry(offer);
        // The type stays as tshark prints it and the service id is decimal: the first offer
        // becomes "0x01|4096".
        expected.push_back("0x01|" + std::to_string(offer.service_id));
        Subscribe_ack_entry ack;
        ack.service_id = offer.service_id;
        ack.instance_id = 1;
        ack.major_version = 1;
        ack.ttl = 3;
        ack.eventgroup_id = 1;
        ack.multicast_endpoint = Multicast_option{udp("239.0.0.1", 30600)};
        serializer->add_entry(ack);
        expected.push_back("0x07|" + std::to_string(ack.service_id));
    }
    serializer->flush();
    ASSERT_GT(payloads.size(), 1U);

    std::vector<std::string> arguments{"pcap"};
    // Declared before the tshark processes so that it is destroyed after them; both read the
    // capture inside it.
    const nx::testing::Temp_dir directory("someip_sd_");
    arguments.push_back(directory.file("sd.pcap"));
    std::uint16_t session = 1;
    for (auto& payload : payloads) {
        // The serializer leaves the flags byte 0 for the sender, and here the test plays that
        // part. It must happen before the payload is copied into the message.
        payload[0] = 0xC0;
        protocol::Header_tx header;
        header.set_service_id(protocol::sd_service_id);
        header.set_method_id(protocol::sd_method_id);
        header.set_session_id(session++);
        header.set_message_type(protocol::message_type::notification);
        header.set_payload_size(payload.size());
        Bytes message(header.bytes.begin(), header.bytes.end());
        message.insert(message.end(), payload.begin(), payload.end());
        arguments.push_back(protocol::test::hex(message));
    }
    // The capture has to be written before the tshark runs below open it.
    run_peer(arguments);

    // Both readings of the capture at once: each tshark takes a while to start.
    const auto decode = [&](std::vector<std::string> options) {
        // The -d option makes tshark decode UDP port 30490 as SOME/IP, so the packets in the
        // capture have to use that port.
        options.insert(options.begin(), {tshark, "-r", directory.file("sd.pcap"), "-d", "udp.port==30490,someip"});
        return std::make_unique<nx::testing::Child_process>(options);
    };
    const auto output_of = [](nx::testing::Child_process& run) {
        EXPECT_TRUE(run.wait_for_exit());
        return run.output();
    };
    // Prints one line per packet with every occurrence of a field joined by semicolons and a tab
    // between the two fields, such as "0x01;0x07", a tab, then "0x1000;0x1000".
    auto fields = decode({"-T", "fields", "-E", "occurrence=a", "-E", "aggregator=;", "-e", "someipsd.entry.type", "-e",
                          "someipsd.entry.serviceid"});
    auto expert_run = decode({"-q", "-z", "expert"});
    std::vector<std::string> entries;
    for (const auto& line : split(output_of(*fields), '\n')) {
        const auto types = split(line.substr(0, line.find('\t')), ';');
        const auto services = split(line.substr(line.find('\t') + 1), ';');
        // The two columns are paired by position, so unequal lengths would match types with the
        // wrong services.
        ASSERT_EQ(types.size(), services.size()) << line;
        for (std::size_t at = 0; at < types.size(); ++at) {
            // Parsing the id as hex makes the comparison independent of how tshark pads it; base
            // 16 also accepts the 0x prefix.
            entries.push_back(types[at] + "|" + std::to_string(std::stoul(services[at], nullptr, 16)));
        }
    }
    // Equality over the whole capture shows that no entry was lost, repeated or reordered where
    // the messages were split.
    EXPECT_EQ(entries, expected);
    const std::string expert = output_of(*expert_run);
    // The expert summary groups its findings by severity, so a plain text search is enough. The
    // full summary is printed on failure.
    EXPECT_EQ(expert.find("Malformed"), std::string::npos) << expert;
    EXPECT_EQ(expert.find("Warn"), std::string::npos) << expert;
}

} // namespace
} // namespace oz::com::bridge::someip::sd::serialization::test
