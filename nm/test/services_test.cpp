// netmgmtd with the communication runtime, next to a private svcbrokerd: a
// client on the generated proxies sees the network state follow its
// requests and releases, sets the user data that goes out in the PDUs, and
// two daemons on one link keep each other awake and fall asleep together.
#include <signal.h>
#include "daemon_fixture.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/udpnm/interface/NetworkStateInterface.h"
#include "oz/udpnm/interface/UserDataInterface.h"

namespace oz::udpnm {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;
using State_proxy = interface::proxy::NetworkStateInterfaceProxy;
using User_data_proxy = interface::proxy::UserDataInterfaceProxy;

class Netmgmtd_services : public Two_hosts {
protected:
    void SetUp() override
    {
        Two_hosts::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        nx::testing::Child_process::Options options;
        options.output_path = dir.file("svcbrokerd.out");
        options.unset_environment = {"NOTIFY_SOCKET", "NX_ARACOM_ABSTRACT_UDS"};
        broker = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{SVCBROKERD_BINARY, "-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "--log_mode",
                                     "console"},
            options);
        ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(dir.file("sm")); }, 10s));
        runtime = std::make_unique<oz::com::runtime::Component_singleton>(dir.file("sm"), false);
    }

    void TearDown() override
    {
        Two_hosts::TearDown(); // the daemons first
        runtime.reset();
        if (broker && broker->started()) {
            broker->kill(SIGTERM);
            broker->wait_for_exit();
        }
    }

    nx::testing::Child_process& start_service_daemon(const nx::testing::Net_namespace& ns, const json& config)
    {
        auto& daemon = start_daemon(ns, config, {"-noem", "-nodlt", "-logstd"}, {"NX_ARASVCBROKERD=" + dir.file("sm")});
        EXPECT_TRUE(daemon.wait_for_output("UDPNM daemon is in running state", 20s)) << daemon.output();
        return daemon;
    }

    template <typename P>
    std::unique_ptr<P> find(const std::string& instance)
    {
        std::unique_ptr<P> proxy;
        EXPECT_TRUE(nx::testing::eventually([&] {
            auto found = P::find_service(instance);
            if (found.empty())
                return false;
            proxy = std::make_unique<P>(found.front());
            return true;
        }));
        return proxy;
    }

    static Bytes state(State_proxy& proxy)
    {
        auto value = proxy.NetworkState.Get();
        if (value.wait_for(10s) != std::future_status::ready)
            return {0xEE};
        return value.get();
    }

    static void call(nx::com::Future<void> future)
    {
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        future.get();
    }

    std::unique_ptr<nx::testing::Child_process> broker;
    std::unique_ptr<oz::com::runtime::Component_singleton> runtime;
};

json channel_on(const std::string& device, int com_identifier, int node_id)
{
    return daemon_json(com_identifier, {channel_json(0, node_id)},
                       {socket_json("239.77.0.1", 30500, 0, device), socket_json("239.77.0.1", 30500, 1, device)});
}

// Requested: the channel's bit turns on at network mode. Released: it stays
// on through Ready Sleep and Prepare Bus-Sleep and turns off at Bus-Sleep;
// a repeat-message request from another node in between makes the channel
// send again first.
TEST_F(Netmgmtd_services, network_state_follows_request_and_release)
{
    start_tshark(30500);
    nx::testing::Child_process peer(
        in(*b,
           {"/usr/bin/python3", NM_SCAPY_PEER, "wait-send", "veth1", "239.77.0.1", "30500", "pdu,01,44,000000000000"}));
    ASSERT_TRUE(peer.wait_for_output("ready", 20s)) << peer.errors();
    start_service_daemon(*a, channel_on("veth0", 1, 0x21));
    auto proxy = find<State_proxy>("1");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(state(*proxy), Bytes{0x00});

    // A mask too short for the channels is refused, and the caller learns it.
    try {
        call(proxy->RequestNetwork(Bytes{}));
        ADD_FAILURE() << "an empty mask was accepted";
    } catch (const interface::NetworkStateInterface::NetworkRequestFailed& error) {
        EXPECT_EQ(error.expected_mask_size, 1u);
    }

    call(proxy->RequestNetwork({0x01}));
    EXPECT_TRUE(nx::testing::eventually([&] { return state(*proxy) == Bytes{0x01}; }));
    ASSERT_TRUE(nx::testing::eventually([&] { return decoded_from("10.77.0.1").size() >= 3; }, 5s));

    call(proxy->ReleaseNetwork({0x01}));
    const double released = now();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(state(*proxy), Bytes{0x01}); // Ready Sleep still counts as active
    ASSERT_TRUE(peer.write("go\n"));
    ASSERT_TRUE(peer.wait_for_output("sent 1", 10s));
    const double repeat_sent = now();
    EXPECT_TRUE(nx::testing::eventually([&] { return state(*proxy) == Bytes{0x00}; }, 10s));
    const double asleep = now();
    EXPECT_GT(asleep - released, 0.3);

    std::size_t after_repeat = 0;
    for (const auto& pdu : decoded_from("10.77.0.1"))
        if (pdu.time > repeat_sent - 0.05) {
            ++after_repeat;
            // Still in Network Mode: the active wake-up bit stays until the
            // channel leaves it.
            EXPECT_EQ(pdu.control, "0x10");
        }
    EXPECT_GE(after_repeat, 1u) << tshark->output();
    peer.close_stdin();
}

TEST_F(Netmgmtd_services, user_data_reaches_the_sent_pdus)
{
    start_tshark(30500);
    start_service_daemon(*a, channel_on("veth0", 1, 0x21));
    auto user_data = find<User_data_proxy>("0");
    auto network = find<State_proxy>("1");
    ASSERT_TRUE(user_data && network);
    call(user_data->SetUserData({0x01, 0x02, 0x03}));
    try {
        call(user_data->SetUserData(Bytes(7, 0x55)));
        ADD_FAILURE() << "oversized user data was accepted";
    } catch (const interface::UserDataInterface::UserDataTooLong& error) {
        EXPECT_EQ(error.user_data_length, 6u);
    }
    call(network->RequestNetwork({0x01}));
    ASSERT_TRUE(nx::testing::eventually([&] { return !decoded_from("10.77.0.1").empty(); }, 5s));
    EXPECT_EQ(decoded_from("10.77.0.1").front().user_data, "010203ffffff");
    // The daemon hears its own PDUs on the group: their user data is what
    // it last received.
    EXPECT_TRUE(nx::testing::eventually([&] {
        auto reply = user_data->GetUserData();
        return reply.wait_for(10s) == std::future_status::ready &&
            reply.get().user_data == Bytes{0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF};
    }));
}

// With partial networks a request mask holds one bit per partial network:
// nine of them need two bytes. Partial network 8 requests its channel, and
// the sent PDUs carry the request in their partial-network bytes.
TEST_F(Netmgmtd_services, partial_network_masks_request_their_channels)
{
    start_tshark(30500);
    auto config = channel_on("veth0", 1, 0x21);
    auto& udpnm = config["udpnm"];
    udpnm["AdaptiveUdpNmChanConfig"][0]["PnEnabled"] = true;
    for (int id = 0; id < 9; ++id)
        udpnm["PnConfiguration"].push_back({{"Id", id}, {"Channels", json::array({{{"Id", 0}}})}});
    start_service_daemon(*a, config);
    auto network = find<State_proxy>("1");
    ASSERT_TRUE(network);
    try {
        call(network->RequestNetwork({0x01}));
        ADD_FAILURE() << "a channel-sized mask was accepted";
    } catch (const interface::NetworkStateInterface::NetworkRequestFailed& error) {
        EXPECT_EQ(error.expected_mask_size, 2u);
    }
    call(network->RequestNetwork({0x00, 0x01}));
    ASSERT_TRUE(nx::testing::eventually([&] { return !decoded_from("10.77.0.1").empty(); }, 5s));
    EXPECT_EQ(decoded_from("10.77.0.1").front().user_data, "ffffffff0001");
}

// Stopping waits for the service calls under way; none of them may wait on
// a lock that the stop holds. Requests and releases (which wake the tick
// task) and user-data calls are in flight on both services.
TEST_F(Netmgmtd_services, sigterm_with_user_data_calls_in_flight_ends_within_a_second)
{
    auto& daemon = start_service_daemon(*a, channel_on("veth0", 1, 0x21));
    auto user_data = find<User_data_proxy>("0");
    ASSERT_TRUE(user_data);
    auto state = find<State_proxy>("1");
    ASSERT_TRUE(state);
    std::vector<nx::com::Future<interface::UserDataInterface::GetUserData::Output>> calls;
    std::vector<nx::com::Future<void>> requests;
    for (int i = 0; i < 50; ++i) {
        calls.push_back(user_data->GetUserData());
        requests.push_back(user_data->SetUserData({static_cast<std::uint8_t>(i)}));
        requests.push_back(i % 2 == 0 ? state->RequestNetwork({0x01}) : state->ReleaseNetwork({0x01}));
    }
    const auto stop = std::chrono::steady_clock::now();
    daemon.kill(SIGTERM);
    ASSERT_TRUE(daemon.wait_for_exit(10s)) << daemon.output();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 1s) << daemon.output();
    EXPECT_TRUE(daemon.exited_with(0)) << daemon.output();
}

// Each daemon offers the user data of its channel 0, so each has a broker of
// its own, as each control unit would; this process joins one broker at a
// time.
TEST_F(Netmgmtd_services, two_daemons_keep_each_other_awake_and_fall_asleep_together)
{
    nx::testing::Temp_dir second_dir("nm_broker_");
    nx::testing::Child_process::Options options;
    options.output_path = second_dir.file("svcbrokerd.out");
    options.unset_environment = {"NOTIFY_SOCKET", "NX_ARACOM_ABSTRACT_UDS"};
    nx::testing::Child_process second_broker(
        {SVCBROKERD_BINARY, "-d", "-e", second_dir.file("sm"), "-g", second_dir.file("gw_"), "--log_mode", "console"},
        options);
    ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(second_dir.file("sm")); }, 10s));

    auto& first = start_service_daemon(*a, channel_on("veth0", 1, 0x21));
    auto& second = start_daemon(*b, channel_on("veth1", 2, 0x22), {"-noem", "-nodlt", "-logstd"},
                                {"NX_ARASVCBROKERD=" + second_dir.file("sm")});
    ASSERT_TRUE(second.wait_for_output("UDPNM daemon is in running state", 20s)) << second.output();
    {
        auto proxy = find<State_proxy>("1");
        ASSERT_TRUE(proxy);
        call(proxy->RequestNetwork({0x01}));
    }
    runtime.reset(); // a new holder would share the running root
    runtime = std::make_unique<oz::com::runtime::Component_singleton>(second_dir.file("sm"), false);
    auto second_proxy = find<State_proxy>("2");
    ASSERT_TRUE(second_proxy);
    call(second_proxy->RequestNetwork({0x01}));
    ASSERT_TRUE(nx::testing::eventually([&] { return state(*second_proxy) == Bytes{0x01}; }));
    second_proxy.reset();
    runtime.reset();

    // Alone, the first would sleep about 0.7 s after its release; the
    // second's PDUs keep it awake.
    runtime = std::make_unique<oz::com::runtime::Component_singleton>(dir.file("sm"), false);
    {
        auto proxy = find<State_proxy>("1");
        ASSERT_TRUE(proxy);
        EXPECT_EQ(state(*proxy), Bytes{0x01});
        call(proxy->ReleaseNetwork({0x01}));
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(state(*proxy), Bytes{0x01});
    }
    EXPECT_EQ(first.output().find("Nm_PrepareBusSleepMode"), std::string::npos);
    runtime.reset();

    runtime = std::make_unique<oz::com::runtime::Component_singleton>(second_dir.file("sm"), false);
    second_proxy = find<State_proxy>("2");
    ASSERT_TRUE(second_proxy);
    call(second_proxy->ReleaseNetwork({0x01}));
    const double released = now();
    double first_asleep = 0;
    double second_asleep = 0;
    const std::string asleep = "Nm_BusSleepMode entered for channel 0";
    ASSERT_TRUE(nx::testing::eventually(
        [&] {
            if (first_asleep == 0 && first.output().find(asleep) != std::string::npos)
                first_asleep = now();
            if (second_asleep == 0 && second.output().find(asleep) != std::string::npos)
                second_asleep = now();
            return first_asleep != 0 && second_asleep != 0;
        },
        10s))
        << first.output() << second.output();
    EXPECT_GT(first_asleep - released, 0.3);
    EXPECT_LT(std::abs(first_asleep - second_asleep), 0.3);
    EXPECT_EQ(state(*second_proxy), Bytes{0x00});
    second_proxy.reset();
    runtime.reset();
    second.kill(SIGTERM);
    EXPECT_TRUE(second.wait_for_exit(5s));
    second_broker.kill(SIGTERM);
    EXPECT_TRUE(second_broker.wait_for_exit(5s));
}

} // namespace
} // namespace oz::udpnm
