// A client's address as the meta information of its requests names it: the
// text inet_ntop gives, for the dotted quads it writes in full and for IPv6.

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>

#include "network/client_manager.h"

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

} // namespace
} // namespace oz::dm::doip::network
