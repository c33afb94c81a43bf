// The factory's choices: the socket family by the flag, a configuration
// stream that may be failed, plain objects when the runtime is off.

#include <gtest/gtest.h>

#include <typeinfo>

#include "factory.h"
#include "log.h"
#include "network_management.h"
#include "partial_network.h"
#include "sockets.h"
#include "user_data.h"

namespace oz::udpnm {
namespace {

TEST(NmFactory, SocketFamilyConfigurationStreamAndPlainObjectsWithoutTheRuntime)
{
    NmFactory factory;
    const auto rx6 = factory.create_rx_socket(true);
    const auto rx4 = factory.create_rx_socket(false);
    const auto tx6 = factory.create_tx_socket(true);
    const auto tx4 = factory.create_tx_socket(false);
    const auto type_of = [](const auto& object) -> const std::type_info& { return typeid(object); };
    EXPECT_EQ(type_of(*rx6), typeid(NmUdpRxSocketIpv6));
    EXPECT_EQ(type_of(*rx4), typeid(NmUdpRxSocket));
    EXPECT_EQ(type_of(*tx6), typeid(NmUdpTxSocketIpv6));
    EXPECT_EQ(type_of(*tx4), typeid(NmUdpTxSocket));

    // A missing file still gives a stream; the reader sees it failed.
    const auto stream = factory.create_config_stream("/nonexistent/yrd_udpnm.json");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->fail());

    const bool com = settings().com_enabled.load();
    settings().com_enabled = false;
    NmConfig config;
    NmChannelConfig channel;
    const auto user_data = factory.create_user_data(channel, [](std::uint8_t*) { return true; });
    auto network = factory.create_network_management(
        config, factory.create_partial_network(config), [](std::uint8_t) { return true; },
        [](std::uint8_t) { return true; });
    settings().com_enabled = com;
    ASSERT_NE(user_data, nullptr);
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(type_of(*user_data), typeid(NmUserData));
    EXPECT_EQ(type_of(*network), typeid(NmNetworkManagement));
}

} // namespace
} // namespace oz::udpnm
