#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oz/com/bridge/someip/sd/serialization/component.h"
#include "oz/com/payload_buffer_manager.h"
#include "test_support.h"
#include "../../protocol/test_support.h"

namespace oz::com::bridge::someip::sd::serialization::test {
namespace {

using protocol::test::hex;

class Serializing : public ::testing::Test {
protected:
    std::unique_ptr<Serializer> make_serializer()
    {
        return component->create_serializer(
            std::make_shared<oz::com::Payload_buffer_manager>(),
            [this](std::shared_ptr<Bytes>&& payload) { payloads.push_back(*payload); }, 1024);
    }
    std::vector<std::string> hex_payloads() const
    {
        std::vector<std::string> texts;
        for (const auto& payload : payloads) {
            texts.push_back(hex(payload));
        }
        return texts;
    }
    // Every entry of every payload, read back by our deserializer.
    std::vector<std::string> read_back() const
    {
        auto deserializer = component->create_deserializer();
        Recording_handler handler;
        for (const auto& payload : payloads) {
            deserializer->deserialize(view_of(payload), handler);
        }
        return handler.lines;
    }

    std::shared_ptr<protocol::test::Incident_log> log = std::make_shared<protocol::test::Incident_log>();
    std::shared_ptr<Component> component = create_component(log);
    std::vector<Bytes> payloads;
};

// Endpoints are set by the caller.
Offer_service_entry offer(std::uint16_t service_id, std::uint32_t ttl)
{
    Offer_service_entry entry;
    entry.service_id = service_id;
    entry.instance_id = 1;
    entry.major_version = 1;
    entry.minor_version = 7;
    entry.ttl = ttl;
    return entry;
}

TEST_F(Serializing, writes_an_option_that_entries_share_once)
{
    auto serializer = make_serializer();
    for (const auto& [service_id, ttl] : {std::pair<std::uint16_t, std::uint32_t>{0x1234, 0xFFFFFF}, {0x5678, 3}}) {
        auto entry = offer(service_id, ttl);
        entry.udp_endpoint = Endpoint_option{udp("192.0.2.1", 30501)};
        serializer->add_entry(entry);
    }
    serializer->flush();
    EXPECT_EQ(hex_payloads(),
              std::vector<std::string>{"00000000"
                                       "00000020"
                                       "0100001012340001"
                                       "01ffffff00000007"
                                       "0100001056780001"
                                       "0100000300000007"
                                       "0000000c"
                                       "00090400c0000201"
                                       "00117725"});
}

TEST_F(Serializing, writes_entry_fields_and_option_runs_as_on_the_wire)
{
    auto serializer = make_serializer();
    // Only a TCP endpoint: it takes the first run, the second stays 0/0.
    auto tcp_only = offer(0x1234, 0x01ABCDEF);
    tcp_only.tcp_endpoint = Endpoint_option{tcp("192.0.2.1", 30502)};
    serializer->add_entry(tcp_only);
    // Both endpoints: UDP first run, TCP second run (shared with the first entry).
    auto both = offer(0x1234, 1);
    both.udp_endpoint = Endpoint_option{udp("192.0.2.2", 30501)};
    both.tcp_endpoint = Endpoint_option{tcp("192.0.2.1", 30502)};
    serializer->add_entry(both);
    Subscribe_ack_entry nack;
    nack.service_id = 0x4321;
    nack.instance_id = 2;
    nack.major_version = 3;
    nack.counter = 0x1F;
    nack.initial_data_requested = true;
    nack.eventgroup_id = 0x0102;
    serializer->add_entry(nack);
    Find_service_entry find;
    find.service_id = 0xAAAA;
    find.instance_id = 0xFFFF;
    find.major_version = 0xFF;
    find.minor_version = 0xFFFFFFFF;
    find.ttl = 3;
    serializer->add_entry(find);
    serializer->flush();
    EXPECT_EQ(hex_payloads(),
              std::vector<std::string>{"00000000"
                                       "00000040"
                                       "0100001012340001"
                                       "01abcdef00000007"
                                       "0101001112340001"
                                       "0100000100000007"
                                       "0700000043210002"
                                       "03000000008f0102"
                                       "00000000aaaaffff"
                                       "ff000003ffffffff"
                                       "00000018"
                                       "00090400c0000201"
                                       "00067726"
                                       "00090400c0000202"
                                       "00117725"});
}

TEST_F(Serializing, an_offer_without_endpoints_opens_a_message_but_writes_no_entry)
{
    auto serializer = make_serializer();
    serializer->add_entry(offer(0x1234, 3));
    auto without_protocol = offer(0x1234, 3);
    without_protocol.udp_endpoint = Endpoint_option{oz::com::service::net::Endpoint()};
    serializer->add_entry(without_protocol);
    serializer->flush();
    serializer->flush();
    EXPECT_EQ(hex_payloads(), std::vector<std::string>{"000000000000000000000000"});
}

TEST_F(Serializing, flushes_before_an_entry_would_pass_1024_bytes)
{
    auto serializer = make_serializer();
    Find_service_entry find;
    for (int at = 0; at < 64; ++at) {
        serializer->add_entry(find);
    }
    serializer->flush();
    ASSERT_EQ(payloads.size(), 2U);
    EXPECT_EQ(payloads[0].size(), 8U + 63U * 16U + 4U);
    EXPECT_EQ(payloads[1].size(), 8U + 16U + 4U);
}

TEST_F(Serializing, entries_read_back_as_written_within_the_size_limit)
{
    auto serializer = make_serializer();
    std::vector<std::string> written;
    // Distinct endpoints, so that options are not shared and messages fill up.
    for (std::uint16_t at = 0; at < 150; ++at) {
        auto entry = offer(at, at);
        entry.udp_endpoint = Endpoint_option{udp("192.0.2.1", static_cast<std::uint16_t>(1000 + at))};
        if (at % 3 == 0) {
            entry.tcp_endpoint = Endpoint_option{tcp("2001:db8::5", at)};
        }
        entry.options_valid = true;
        serializer->add_entry(entry);
        written.push_back(describe(entry));
        Subscribe_entry subscribe;
        subscribe.options_valid = true;
        subscribe.service_id = at;
        subscribe.instance_id = 0x10;
        subscribe.major_version = 2;
        subscribe.ttl = 0xFFFFFF;
        subscribe.counter = static_cast<std::uint8_t>(at & 0x0F);
        subscribe.initial_data_requested = at % 2 == 0;
        subscribe.eventgroup_id = static_cast<std::uint16_t>(0x8000 + at);
        subscribe.tcp_endpoint = Endpoint_option{tcp("192.0.2.7", 40000)};
        serializer->add_entry(subscribe);
        written.push_back(describe(subscribe));
        Subscribe_ack_entry ack;
        ack.options_valid = true;
        ack.service_id = at;
        ack.ttl = 5;
        ack.eventgroup_id = 1;
        if (at % 2 == 1) {
            ack.multicast_endpoint = Multicast_option{udp("ff14::1", 30600)};
        }
        serializer->add_entry(ack);
        written.push_back(describe(ack));
    }
    serializer->flush();
    ASSERT_GT(payloads.size(), 1U);
    for (const auto& payload : payloads) {
        EXPECT_LE(payload.size(), 1024U);
    }
    EXPECT_EQ(read_back(), written);
    EXPECT_TRUE(log->entries().empty());
}

} // namespace
} // namespace oz::com::bridge::someip::sd::serialization::test
