#include "oz/com/identity.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "oz/com/utils/identity.h"

namespace oz::com {
namespace {

static_assert(sizeof(Identity) == 24, "transports and access control rely on the 24-byte layout");

TEST(Identity, default_is_empty_and_zero)
{
    Identity identity;
    EXPECT_EQ(identity.kind, Identity::Kind::none);
    EXPECT_EQ(identity.tcp_ip.port, 0);
    EXPECT_EQ(identity.tcp_ip.ip_version, 0);
    for (auto byte : identity.tcp_ip.address) {
        EXPECT_EQ(byte, 0);
    }
    EXPECT_EQ(identity.posix.process_id, 0U);
    EXPECT_EQ(identity.posix.user_id, 0U);
    EXPECT_EQ(identity.posix.group_id, 0U);
}

TEST(Identity, current_process_is_a_posix_identity)
{
    const auto posix = utils::current_posix_identity();
    EXPECT_EQ(posix.process_id, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(posix.user_id, static_cast<std::uint32_t>(::getuid()));
    EXPECT_EQ(posix.group_id, static_cast<std::uint32_t>(::getgid()));

    const auto identity = utils::current_identity();
    EXPECT_EQ(identity.kind, Identity::Kind::posix);
    EXPECT_EQ(identity.posix.process_id, posix.process_id);
    EXPECT_EQ(identity.posix.user_id, posix.user_id);
    EXPECT_EQ(identity.posix.group_id, posix.group_id);
    // The bytes beyond the POSIX fields stay zero.
    for (std::size_t i = 10; i < identity.tcp_ip.address.size(); ++i) {
        EXPECT_EQ(identity.tcp_ip.address[i], 0) << i;
    }
}

} // namespace
} // namespace oz::com
