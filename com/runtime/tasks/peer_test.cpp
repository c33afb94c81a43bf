#include "oz/com/utils/peer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace oz::com::utils {
namespace {

Identity posix(std::uint32_t user, std::uint32_t process, std::uint32_t group = 0)
{
    Identity identity;
    identity.kind = Identity::Kind::posix;
    identity.posix = {process, user, group};
    return identity;
}

Identity ip(std::uint8_t version, std::vector<std::uint8_t> address, std::uint16_t port)
{
    Identity identity;
    identity.kind = Identity::Kind::tcp_ip;
    identity.tcp_ip.ip_version = version;
    identity.tcp_ip.port = port;
    std::copy(address.begin(), address.end(), identity.tcp_ip.address.begin());
    return identity;
}

// Which identities are one peer: the user and process of a UNIX peer, the
// address of an IP peer; the group and the port take no part.
TEST(Peer, is_told_apart_by_user_and_process_or_by_address)
{
    struct Case {
        const char* name;
        Identity a;
        Identity b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"same user and process, another group", posix(1000, 42, 1), posix(1000, 42, 2), true},
        {"another process of the same user", posix(1000, 42), posix(1000, 43), false},
        {"the same process number as another user", posix(1000, 42), posix(1001, 42), false},
        {"one address, two ports", ip(4, {127, 0, 0, 1}, 1000), ip(4, {127, 0, 0, 1}, 2000), true},
        {"two addresses", ip(4, {127, 0, 0, 1}, 1000), ip(4, {127, 0, 0, 2}, 1000), false},
        {"IPv6 and IPv4", ip(6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1), ip(4, {0, 0, 0, 0}, 1), false},
        {"a UNIX peer and an IP peer", posix(0, 0), ip(4, {0, 0, 0, 0}, 0), false},
        {"two unknown peers", Identity(), Identity(), true},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(peer_of(test.a).key == peer_of(test.b).key, test.same) << test.name;
    }
    EXPECT_EQ(peer_of(posix(1000, 42)).text, "uid 1000 pid 42");
    EXPECT_EQ(peer_of(ip(4, {127, 0, 0, 1}, 9)).text, "127.0.0.1");
    EXPECT_EQ(peer_of(ip(6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 9)).text, "::1");
    EXPECT_EQ(peer_of(Identity()).text, "unknown peer");
}

} // namespace
} // namespace oz::com::utils
