// A client's address as the meta information of its requests names it: the
// text inet_ntop gives, for the dotted quads it writes in full and for IPv6.

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>

#include "network/client_manager.h"
#include "network/refusal_log.h"

namespace oz::dm::doip::network {
namespace {

TEST(Client_entry, address_text_is_inet_ntop_text)
{
    for (const char* ipv4 : {"0.0.0.0", "127.0.0.1", "10.0.200.7", "192.168.1.255", "255.255.255.255", "1.22.133.9"}) {
        std::uint32_t address = 0;
        ASSERT_EQ(inet_pton(AF_INET, ipv4, &address), 1) << ipv4;
        EXPECT_EQ(Client_entry::ipv4(0, 3, address, 13400, 1).address_text(), ipv4);
    }
    for (const char* ipv6 : {"::1", "fe80::1:2", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "::ffff:10.0.0.1"}) {
        std::array<std::uint8_t, 16> address{};
        ASSERT_EQ(inet_pton(AF_INET6, ipv6, address.data()), 1) << ipv6;
        EXPECT_EQ(Client_entry::ipv6(0, 3, address, 13400, 1).address_text(), ipv6);
    }
}

// The table keeps insertion order: lookups find the first match, removal
// keeps the others in their order.
TEST(Client_manager, lookups_ids_and_removal_in_table_order)
{
    Client_manager table;
    EXPECT_TRUE(table.get_client_handles().empty());
    const std::uint32_t a = htonl(0x7F000001);
    const std::uint32_t b = htonl(0x7F000002);
    EXPECT_TRUE(table.add_client(Client_entry::ipv4(0, 10, a, 5000, no_connection_id)));
    EXPECT_FALSE(table.add_client(Client_entry::ipv4(0, 11, a, 5000, no_connection_id))) << "same address and port";
    EXPECT_TRUE(table.add_client(Client_entry::ipv4(0, 11, a, 5001, no_connection_id))) << "another port";
    EXPECT_TRUE(table.add_client(Client_entry::ipv4(0, 12, b, 5000, 3)));
    EXPECT_EQ(table.size(), 3U);
    EXPECT_EQ(table.count_of_address(Client_entry::ipv4(0, 0, a, 1, 0)), 2U) << "whatever the port";
    EXPECT_EQ(table.count_of_address(Client_entry::ipv4(0, 0, b, 1, 0)), 1U);
    EXPECT_EQ(table.count_of_address(Client_entry::ipv4(0, 0, htonl(0x7F000003), 1, 0)), 0U);

    // The oldest client without an id yet is the one found under 255.
    ASSERT_TRUE(table.get_client_by_id(no_connection_id));
    EXPECT_EQ(table.get_client_by_id(no_connection_id)->socket, 10);
    EXPECT_EQ(table.get_client_by_id(3)->socket, 12);
    EXPECT_FALSE(table.get_client_by_id(4));

    table.set_connection_id(10, 1);
    table.set_connection_id(10, 2);
    EXPECT_EQ(table.get_client_by_socket(10)->connection_id, 1) << "the first id sticks";
    EXPECT_EQ(table.get_client_by_id(no_connection_id)->socket, 11);

    table.replace_socket(1, 11, 20);
    table.replace_socket(2, 10, 20);
    EXPECT_EQ(table.get_client_by_id(1)->socket, 10) << "id and socket must both match";
    EXPECT_EQ(table.get_client_by_socket(11)->connection_id, no_connection_id);
    table.replace_socket(1, 10, 20);
    EXPECT_EQ(table.get_client_by_id(1)->socket, 20);
    EXPECT_FALSE(table.get_client_by_socket(10));

    table.remove_client_by_socket(99);
    EXPECT_EQ(table.size(), 3U);
    table.remove_client_by_socket(11);
    EXPECT_TRUE(table.add_client(Client_entry::ipv4(0, 20, b, 6000, no_connection_id)));
    const std::vector<Client_handle> left{{1, 20}, {3, 12}, {no_connection_id, 20}};
    EXPECT_EQ(table.get_client_handles(), left);
    table.remove_client_by_socket(20);
    EXPECT_EQ(table.get_client_handles(), (std::vector<Client_handle>{{3, 12}})) << "every entry of the socket goes";
    table.remove_all_clients();
    EXPECT_EQ(table.size(), 0U);
}

} // namespace
} // namespace oz::dm::doip::network

namespace oz::dm::doip::network {
namespace {

// A peer's refusals are logged once a minute, each peer for itself; more
// peers than it remembers, all told within the minute, are told of once a
// minute together, and an address told longer ago makes room.
TEST(Refusal_log, once_a_minute_per_peer_and_bounded)
{
    Refusal_log log;
    const Refusal_log::Clock::time_point start{};
    EXPECT_TRUE(log.first("10.0.0.1", start));
    EXPECT_FALSE(log.first("10.0.0.1", start + std::chrono::seconds(59)));
    EXPECT_TRUE(log.first("10.0.0.2", start + std::chrono::seconds(59)));
    EXPECT_TRUE(log.first("10.0.0.1", start + std::chrono::seconds(60)));
    EXPECT_FALSE(log.first("10.0.0.2", start + std::chrono::seconds(60)));
    // 14 more peers fill what it remembers, each told of; the addresses
    // beyond them are told of once a minute in all, however many come.
    for (int i = 0; i < 14; ++i) {
        EXPECT_TRUE(log.first("10.0.1." + std::to_string(i), start + std::chrono::seconds(61)));
    }
    EXPECT_TRUE(log.first("10.0.2.0", start + std::chrono::seconds(61)));
    for (int i = 1; i < 100; ++i) {
        EXPECT_FALSE(log.first("10.0.2." + std::to_string(i), start + std::chrono::seconds(62))) << i;
    }
    EXPECT_FALSE(log.first("10.0.0.1", start + std::chrono::seconds(62)));
    EXPECT_FALSE(log.first("10.0.0.2", start + std::chrono::seconds(62)));
    // A minute after 10.0.0.2 was told, it makes room for a newcomer.
    EXPECT_TRUE(log.first("10.0.3.0", start + std::chrono::seconds(119)));
    EXPECT_FALSE(log.first("10.0.3.0", start + std::chrono::seconds(120)));
    EXPECT_TRUE(log.first("10.0.2.7", start + std::chrono::seconds(121)));
}

} // namespace
} // namespace oz::dm::doip::network
