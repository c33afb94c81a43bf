// Request and release storms from two threads on four channels of a whole
// controller (no communication runtime), its sockets on the loopback link of
// a network namespace of the test's own. Nothing may deadlock and every
// channel falls asleep once all are released.
//
// Each channel sends to a port it does not listen on. Over multicast
// loopback a node hears its own messages, and with times this short (a
// 6 ms time-out, while one listener pass may wait two scheduler ticks on an
// empty socket before the next channel's turn) its own echo can reach it in
// prepare-bus-sleep and wake it again; channels sharing the two listener
// threads could keep doing that to each other for good.
#include <gtest/gtest.h>
#include <atomic>
#include <random>
#include <sstream>
#include <thread>
#include "controller.h"
#include "daemon_fixture.h"
#include "log.h"
#include "nx/testing/skip.h"
#include "test_rounds.h"

namespace oz::udpnm {
namespace {

using namespace testing;

TEST(Nm_stress, request_release_storms_on_four_channels)
{
    auto ns = nx::testing::Net_namespace::create();
    if (!ns)
        NX_SKIP_MISSING("network namespaces of its own");
    ASSERT_TRUE(ns->ip({"link", "set", "lo", "multicast", "on"}));
    ASSERT_TRUE(ns->ip({"route", "add", "224.0.0.0/4", "dev", "lo"}));

    std::vector<json> channels;
    std::vector<json> sockets;
    for (int i = 0; i < 4; ++i) {
        auto channel = channel_json(i, 0x30 + i);
        channel["UdpNmTimeoutTime"] = 6;
        channel["RMSTime"] = 3;
        channel["WBSTime"] = 3;
        channel["MsgCycleTime"] = 2;
        channel["MsgCycleOffset"] = 1;
        channels.push_back(channel);
        const std::string group = "239.78.0." + std::to_string(i + 1);
        sockets.push_back(socket_json(group, 31000 + i, 0, "lo"));
        sockets.push_back(socket_json(group, 31100 + i, 1, "lo"));
    }
    auto config = daemon_json(1, channels, sockets);
    config["udpnm"]["MainThreadFuncSleep"] = 1;
    config["udpnm"]["ChannelMessagePollsSleep"] = 1;
    config["udpnm"]["ChannelThreadsMax"] = 2;
    config["udpnm"]["StateMachineThreadsMax"] = 2;

    settings().com_enabled = false;
    settings().dlt_enabled = false; // thousands of lines would only slow the storm
    const auto started = std::chrono::steady_clock::now();
    std::thread host([&] {
        ns->enter_this_thread();
        NmFactory factory;
        NmMainController controller;
        std::istringstream stream(config.dump());
        ASSERT_TRUE(controller.initialize(factory, NmConfigReader{}, stream));
        ASSERT_TRUE(controller.start());
        auto& nm = *controller.network_management();

        std::atomic<bool> failed{false};
        auto storm = [&](unsigned seed) {
            std::mt19937 random(seed);
            for (int round = 0; round < nx::testing::rounds(300, 3000); ++round) {
                const std::vector<std::uint8_t> mask{static_cast<std::uint8_t>(random() & 0x0F)};
                if (!nm.request_network(mask) || !nm.release_network(mask))
                    failed = true;
                if (round % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
            }
        };
        std::thread first(storm, 1);
        std::thread second(storm, 2);
        first.join();
        second.join();
        EXPECT_FALSE(failed.load());

        // All four requested: all reach network mode; all released: all
        // fall asleep.
        ASSERT_TRUE(nm.request_network({0x0F}));
        EXPECT_TRUE(nx::testing::eventually([&] { return nm.network_state() == std::vector<std::uint8_t>{0x0F}; }));
        ASSERT_TRUE(nm.release_network({0x0F}));
        EXPECT_TRUE(nx::testing::eventually([&] { return nm.network_state() == std::vector<std::uint8_t>{0x00}; }));
        controller.stop();
        EXPECT_EQ(controller.get_state(), NmControllerState::idle);
    });
    host.join();
    settings().dlt_enabled = true;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

} // namespace
} // namespace oz::udpnm
