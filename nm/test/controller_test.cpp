// The main controller built by a factory that makes plain objects and
// socket stand-ins, and fails one part on request.
#include <gtest/gtest.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include "controller.h"
#include "log.h"
#include "nx/testing/log_capture.h"
#include "partial_network.h"

namespace oz::udpnm {
namespace {

using nlohmann::json;

// A factory fails at most one of these at a time; none lets every part be made.
enum class Part { none, partial_network, network_management, user_data, channel, socket, listener, ticker, binder };

struct Open_rx final : NmRxSocket {
    explicit Open_rx(bool opens) : m_opens(opens) {}
    bool open(const NmSocketConfig&) override { return m_opens; }
    void close() override {}
    // Reports that nothing arrived, so a running controller gets no input from the network.
    bool receive(std::uint8_t*, std::size_t& length) override
    {
        length = 0;
        return false;
    }
    bool m_opens;
};

struct Open_tx final : NmTxSocket {
    bool open(const NmSocketConfig&) override { return true; }
    void close() override {}
    bool send(const std::uint8_t*, std::size_t) override { return true; }
};

// Hands out nullptr for the chosen part and otherwise makes a working one, mostly through the base
// factory, while recording what it was asked for. Use a new one for each controller, as the
// records are never reset, and declare it before the controller: the request callback it hands out
// keeps a pointer to it, so it has to outlive the controller.
struct Failing_factory final : NmFactory {
    Part failing = Part::none;
    // Counts the calls, including one that is made to fail.
    int partial_networks = 0;
    bool network_management_got_partial_network = false;
    std::vector<int> requested; // channels the network management asked for
    // In order of creation: the listener's thread count first, then the state machine's.
    std::vector<std::uint64_t> workloop_threads;

    std::unique_ptr<NmChannel> create_channel(std::function<void(NmBuffer<std::uint8_t>&)> receive) override
    {
        return failing == Part::channel ? nullptr : NmFactory::create_channel(std::move(receive));
    }
    std::unique_ptr<NmWorkloop> create_workloop(std::uint64_t threads, std::uint32_t period_ms) override
    {
        // Both workloops come through this one method and differ only in their order, so the call
        // is recorded before the part is chosen: a size of 1 means the listener, anything later
        // the ticker.
        workloop_threads.push_back(threads);
        const Part part = workloop_threads.size() == 1 ? Part::listener : Part::ticker;
        return failing == part ? nullptr : NmFactory::create_workloop(threads, period_ms);
    }
    std::unique_ptr<NmRxSocket> create_rx_socket(bool) override
    {
        // The socket itself is always made and fails only in open. That leads to the "Could not
        // open channel" message, not the one for a channel that could not be allocated.
        return std::make_unique<Open_rx>(failing != Part::socket);
    }
    std::unique_ptr<NmTxSocket> create_tx_socket(bool) override { return std::make_unique<Open_tx>(); }
    std::unique_ptr<NmClassicBinder> create_classic_binder(NmBinderFunctions&& functions) override
    {
        return failing == Part::binder ? nullptr : NmFactory::create_classic_binder(std::move(functions));
    }
    std::unique_ptr<NmPartialNetwork> create_partial_network(const NmConfig& config) override
    {
        ++partial_networks;
        return failing == Part::partial_network ? nullptr : NmFactory::create_partial_network(config);
    }
    std::unique_ptr<NmUserData> create_user_data(const NmChannelConfig& config,
                                                 std::function<bool(std::uint8_t*)> fetch) override
    {
        if (failing == Part::user_data)
            return nullptr;
        // A real NmUserData with its notifications replaced by empty functions; only fetch is
        // passed on from the controller.
        return std::make_unique<NmUserData>(
            config, [] {}, [] {}, std::move(fetch), [](const std::vector<std::uint8_t>&) {});
    }
    std::unique_ptr<NmNetworkManagement>
    create_network_management(const NmConfig& config, std::unique_ptr<NmPartialNetwork>&& partial_network,
                              std::function<bool(std::uint8_t)> request,
                              std::function<bool(std::uint8_t)> release) override
    {
        // Noted before the pointer is moved into the network management below, after which it
        // would always read as null.
        network_management_got_partial_network = partial_network != nullptr;
        if (failing == Part::network_management)
            return nullptr;
        // Notes the channel and then forwards to the controller's own function, so requests still
        // take their real path while the test can see them.
        auto recorded = [this, request = std::move(request)](std::uint8_t channel) {
            requested.push_back(channel);
            return request(channel);
        };
        return std::make_unique<NmNetworkManagement>(
            config, std::move(partial_network), [] {}, [] {}, [](const std::vector<std::uint8_t>&) {},
            std::move(recorded), std::move(release));
    }
};

json base_config()
{
    std::ifstream file(std::string(NM_TESTDATA) + "/base.json");
    return json::parse(file);
}

// `channels` channels, each with its pair of sockets.
json with_channels(json document, int channels)
{
    auto& udpnm = document["udpnm"];
    // The three templates are copies, not references, because the arrays they come from are
    // emptied below.
    const json channel = udpnm["AdaptiveUdpNmChanConfig"][0];
    const json rx = udpnm["SOCKET_WRAPPER_CONFIG"][0];
    const json tx = udpnm["SOCKET_WRAPPER_CONFIG"][1];
    udpnm["NumberOfChannels"] = channels;
    udpnm["AdaptiveUdpNmChanConfig"] = json::array();
    udpnm["SOCKET_WRAPPER_CONFIG"] = json::array();
    for (int i = 0; i < channels; ++i) {
        // All identifiers of channel i become i, so no two channels share one.
        json c = channel;
        for (const char* key : {"ChannelId", "RxPduId", "TxPduId", "TxConfPduId", "UserTxPduId", "UserRxPduId",
                                "UdpNmIndexFromNmChannelHandle"})
            c[key] = i;
        udpnm["AdaptiveUdpNmChanConfig"].push_back(c);
        // Sockets belong to channels by position: channel i uses entries 2i and 2i + 1, so channel
        // 1 gets 2 and 3.
        udpnm["SOCKET_WRAPPER_CONFIG"].push_back(rx);
        udpnm["SOCKET_WRAPPER_CONFIG"].push_back(tx);
    }
    return document;
}

// Goes through a real NmConfigReader, so the document must be valid for the reader before any
// failing part comes into play.
bool initialize(NmMainController& controller, Failing_factory& factory, const json& document)
{
    std::istringstream stream(document.dump());
    return controller.initialize(factory, NmConfigReader{}, stream);
}

// Each part that cannot be made (or a channel that cannot be opened) ends
// the initialisation with its own message and the step's summary; the
// controller stays idle and does not start.
TEST(Nm_controller, a_part_that_fails_ends_the_initialisation)
{
    // The message names the part, the summary the step it belongs to; parts of the same step share
    // a summary, as the two workloops do.
    struct Row {
        Part part;
        const char* message;
        const char* summary;
    };
    const std::vector<Row> rows{
        {Part::binder, "Could not allocate UDPNM classic binder", "Failed to initialize classic UDPNM binder"},
        {Part::partial_network, "Could not allocate partial network handler",
         "Failed to initialize network management"},
        {Part::network_management, "Could not allocate network management handler",
         "Failed to initialize network management"},
        {Part::user_data, "Could not allocate user data handler", "Failed to initialize user data"},
        {Part::channel, "Could not allocate network channel for Channel Id 0", "Failed to initialize channels"},
        {Part::socket, "Could not open channel for Channel Id 0", "Failed to initialize channels"},
        {Part::listener, "Could not allocate workloop for listening network channels",
         "Failed to initialize workloops for UDPNM main controller"},
        {Part::ticker, "Could not allocate workloop for UDPNM state machine",
         "Failed to initialize workloops for UDPNM main controller"},
    };
    auto document = with_channels(base_config(), 2);
    // Without a channel that has partial networks the factory is never asked for one, and the
    // partial_network row would not fail.
    document["udpnm"]["AdaptiveUdpNmChanConfig"][0]["PnEnabled"] = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // A new capture for each row keeps a message logged by an earlier row from satisfying this
        // one.
        nx::testing::Log_capture log;
        Failing_factory factory;
        factory.failing = row.part;
        NmMainController controller;
        EXPECT_FALSE(initialize(controller, factory, document));
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, row.message));
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, row.summary));
        EXPECT_EQ(controller.get_state(), NmControllerState::idle);
        EXPECT_FALSE(controller.start());
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "UDPNM main controller is not in startup state"));
    }
}

// Threads per workloop: one per channel unless capped by a non-zero
// maximum below the channel count.
TEST(Nm_controller, workloop_threads_follow_the_caps)
{
    for (const auto& [cap, threads] : std::vector<std::pair<int, std::uint64_t>>{{0, 4}, {2, 2}, {9, 4}}) {
        SCOPED_TRACE(cap);
        nx::testing::Log_capture log;
        auto document = with_channels(base_config(), 4);
        document["udpnm"]["ChannelThreadsMax"] = cap;
        // For the cap of 2 the state machine gets 3 instead, so mixing up the two maxima would
        // show: the expected counts are 2 and 3.
        document["udpnm"]["StateMachineThreadsMax"] = cap == 2 ? 3 : cap;
        Failing_factory factory;
        NmMainController controller;
        ASSERT_TRUE(initialize(controller, factory, document));
        EXPECT_EQ(factory.workloop_threads, (std::vector<std::uint64_t>{threads, cap == 2 ? 3 : threads}));
    }
}

// A controller runs once: a second initialisation is refused, stop before
// start and a second stop change nothing. Without a channel that has
// partial networks none is made.
TEST(Nm_controller, states_are_taken_in_order)
{
    nx::testing::Log_capture log;
    Failing_factory factory;
    NmMainController controller;
    controller.stop();
    EXPECT_EQ(controller.get_state(), NmControllerState::idle);
    const auto document = with_channels(base_config(), 2);
    ASSERT_TRUE(initialize(controller, factory, document));
    EXPECT_EQ(factory.partial_networks, 0);
    EXPECT_FALSE(factory.network_management_got_partial_network);
    // Stopping a controller that is initialised but not started leaves it in startup, so the start
    // below still works.
    controller.stop();
    EXPECT_EQ(controller.get_state(), NmControllerState::startup);
    EXPECT_FALSE(initialize(controller, factory, document));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "UDPNM main controller is not in iddle state"));
    // The refused second initialisation has not disturbed the first one.
    ASSERT_TRUE(controller.start());
    EXPECT_EQ(controller.get_state(), NmControllerState::running);
    EXPECT_FALSE(controller.start());
    controller.stop();
    controller.stop();
    // Of the four calls to stop in this test, only the one made while running logs success.
    EXPECT_EQ(log.count("UDPNM main controller stopped with success"), 1u);
}

// The request mask of the command line, one character per channel, is
// requested once the controller runs; an empty one requests nothing.
TEST(Nm_controller, the_command_line_request_follows_the_start)
{
    for (const auto& [mask, channels] : std::vector<std::pair<std::string, std::vector<int>>>{{"101", {0, 2}},
                                                                                            {"", {}}}) {
        SCOPED_TRACE(mask);
        nx::testing::Log_capture log;
        // The settings are shared by the whole process. The destructor clears the mask even when
        // an ASSERT leaves the test early, so it cannot reach a later test that starts a
        // controller.
        struct Request_mask {
            explicit Request_mask(const std::string& mask) { settings().request_mask = mask; }
            ~Request_mask() { settings().request_mask.clear(); }
        } request_mask(mask);
        Failing_factory factory;
        NmMainController controller;
        ASSERT_TRUE(initialize(controller, factory, with_channels(base_config(), 3)));
        // Initialising alone must not request anything, even with a mask set.
        EXPECT_TRUE(factory.requested.empty());
        EXPECT_TRUE(controller.start());
        // In 101 the characters at positions 0 and 2 are 1, so those channels are requested and
        // channel 1 is left out. The requests must have been made by the time start returns, as
        // nothing here waits for them.
        EXPECT_EQ(factory.requested, channels);
        controller.stop();
    }
}

} // namespace
} // namespace oz::udpnm
