// The functions behind the classic module's callouts, taken from a factory
// that keeps a copy of them, called as the module calls them.
#include <gtest/gtest.h>
#include "classic_fixture.h"
#include "controller.h"
#include "factory.h"
#include "network_management.h"
#include "nx/testing/log_capture.h"
#include "partial_network.h"
#include "user_data.h"

namespace oz::udpnm {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Keeping_factory final : NmFactory {
    NmBinderFunctions kept;
    std::unique_ptr<NmClassicBinder> create_classic_binder(NmBinderFunctions&& functions) override
    {
        kept = functions;
        return NmFactory::create_classic_binder(std::move(functions));
    }
};

// The partial-network requests go to their offset in the channel's own PDU
// also when it lies 128 bytes or more after the user data.
TEST(Binder_initializer, partial_network_requests_land_at_their_offset_in_a_long_pdu)
{
    NmConfig config = testing::module_config(1);
    auto& channel = config.channels[0];
    channel.RxPduLength = 200;
    channel.PnEnabled = true;
    config.PnInfoOffset = 150;
    config.PnInfoLength = 2;
    channel.user_data_length = static_cast<std::uint8_t>(config.PnInfoOffset - channel.UDFBPos);
    config.pn_configs = {{{0}, 3}};
    config.pn_filter_masks = {0xFF, 0xFF};

    Keeping_factory factory;
    std::unique_ptr<NmClassicBinder> binder;
    NmChannelMap channels;
    NmUserDataMap user_data;
    user_data[0] = std::make_unique<NmUserData>(
        channel, [] {}, [] {}, [](std::uint8_t*) { return true; }, [](const Bytes&) {});
    NmTxPduIndex tx_pdu_index{{channel.TxPduId, 0}};
    NmWorkloopList workloops;
    std::unique_ptr<NmNetworkManagement> network_management = std::make_unique<NmNetworkManagement>(
        config, std::make_unique<NmPartialNetwork>(config), [] {}, [] {}, [](const Bytes&) {},
        [](std::uint8_t) { return true; }, [](std::uint8_t) { return true; });
    ASSERT_TRUE(NmClassicBinderInitializer{}(config, factory, binder, channels, network_management, user_data,
                                             tx_pdu_index, workloops));
    ASSERT_TRUE(network_management->request_network({0x01}));

    Bytes pdu(channel.RxPduLength + 16, 0xEE); // 16 guard bytes before the PDU
    std::uint8_t* start = pdu.data() + 16;
    std::uint16_t length = static_cast<std::uint16_t>(channel.RxPduLength - channel.UDFBPos);
    ASSERT_TRUE(factory.kept.pdu_functions[1](channel.TxPduId, start + channel.UDFBPos, length));
    EXPECT_EQ(Bytes(pdu.begin(), pdu.begin() + 16), Bytes(16, 0xEE)) << "written before the PDU";
    EXPECT_EQ(Bytes(start + 150, start + 152), (Bytes{0x01, 0x00}));
    binder.reset();
}

// The daemon's objects around one channel of an 8-byte PDU (user data from
// byte 2), bound by the initializer; partial networks optional.
struct Bound {
    NmConfig config = testing::module_config(1);
    Keeping_factory factory;
    std::unique_ptr<NmClassicBinder> binder;
    NmChannelMap channels;
    NmUserDataMap user_data;
    NmTxPduIndex tx_pdu_index;
    NmWorkloopList workloops;
    std::unique_ptr<NmNetworkManagement> network_management;

    explicit Bound(bool pn, std::uint8_t exit_notification = 1)
    {
        auto& channel = config.channels[0];
        channel.PnEnabled = pn;
        config.PnInfoOffset = 4;
        config.PnInfoLength = 2;
        config.pn_configs = {{{0}, 9}};
        config.pn_filter_masks = {0xFF, 0xFF};
        config.NetworkModeExitNotification = exit_notification;
        user_data[0] = std::make_unique<NmUserData>(
            channel, [] {}, [] {}, [](std::uint8_t*) { return true; }, [](const Bytes&) {});
        tx_pdu_index = {{channel.TxPduId, 0}};
        network_management = std::make_unique<NmNetworkManagement>(
            config, pn ? std::make_unique<NmPartialNetwork>(config) : nullptr, [] {}, [] {}, [](const Bytes&) {},
            [](std::uint8_t) { return true; }, [](std::uint8_t) { return true; });
    }
    ~Bound() { binder.reset(); }
    bool bind()
    {
        return NmClassicBinderInitializer{}(config, factory, binder, channels, network_management, user_data,
                                            tx_pdu_index, workloops);
    }
    Pdu_function& pdu(int slot) { return factory.kept.pdu_functions[slot]; }
};

// Rx indications carry the aggregated partial-network state: only with
// partial networks, and only under an id at or beyond the channels.
TEST(Binder_initializer, rx_indications_are_partial_network_state_only)
{
    struct Row {
        bool pn;
        std::uint16_t pdu_id;
        bool taken;
    };
    for (const auto& row : std::vector<Row>{{false, 0, false}, {false, 1, false}, {true, 0, false},
                                            {true, 1, true}, {true, 7, true}}) {
        SCOPED_TRACE(std::to_string(row.pn) + " " + std::to_string(row.pdu_id));
        Bound bound(row.pn);
        ASSERT_TRUE(bound.bind());
        Bytes state{0x00, 0x02}; // partial network 9
        std::uint16_t length = 2;
        EXPECT_EQ(bound.pdu(2)(row.pdu_id, state.data(), length), row.taken);
    }
}

// Trigger transmit: the channel's user data for a known id, the partial
// network requests at their offset when partial networks are on; for an
// unknown id only the requests.
TEST(Binder_initializer, trigger_transmit_writes_user_data_and_requests)
{
    struct Row {
        bool pn;
        std::uint16_t pdu_id;
        Bytes area; // the 6 bytes from the user data's start
    };
    const std::vector<Row> rows{
        {false, 0, {1, 2, 3, 4, 5, 6}},
        {true, 0, {1, 2, 0x01, 0x00, 5, 6}},
        {false, 9, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {true, 9, {0xEE, 0xEE, 0xEE, 0xEE, 0x01, 0x00}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.pn) + " " + std::to_string(row.pdu_id));
        Bound bound(row.pn);
        ASSERT_TRUE(bound.bind());
        ASSERT_TRUE(bound.user_data[0]->set_user_data({1, 2, 3, 4, 5, 6}));
        if (row.pn) {
            ASSERT_TRUE(bound.network_management->request_network({0x01})); // partial network 0
        }
        Bytes area(6, 0xEE);
        std::uint16_t length = 6;
        EXPECT_TRUE(bound.pdu(1)(row.pdu_id, area.data(), length));
        EXPECT_EQ(area, row.area);
    }
}

// The network state of a channel turns active at network mode and inactive
// at prepare bus-sleep or at bus-sleep, as configured. Transmit needs a
// known id and an open channel.
TEST(Binder_initializer, mode_callouts_follow_the_exit_notification)
{
    for (const std::uint8_t exit_notification : {0, 1}) {
        SCOPED_TRACE(int{exit_notification});
        Bound bound(false, exit_notification);
        ASSERT_TRUE(bound.bind());
        auto& callouts = bound.factory.kept.mode_callouts;
        callouts[0](0);
        EXPECT_EQ(bound.network_management->network_state(), Bytes{0x01});
        callouts[2](0); // prepare bus-sleep
        EXPECT_EQ(bound.network_management->network_state(), Bytes{static_cast<std::uint8_t>(exit_notification == 0 ? 0x00 : 0x01)});
        callouts[0](0);
        callouts[1](0); // bus-sleep
        EXPECT_EQ(bound.network_management->network_state(), Bytes{static_cast<std::uint8_t>(exit_notification == 0 ? 0x01 : 0x00)});

        Bytes pdu(8);
        std::uint16_t length = 8;
        EXPECT_FALSE(bound.pdu(0)(9, pdu.data(), length)); // no such Tx PDU
        EXPECT_FALSE(bound.pdu(0)(0, pdu.data(), length)); // no channel
    }
}

TEST(Binder_initializer, no_binder_fails_the_initialisation)
{
    struct No_binder final : NmFactory {
        std::unique_ptr<NmClassicBinder> create_classic_binder(NmBinderFunctions&&) override { return nullptr; }
    } factory;
    nx::testing::Log_capture log;
    Bound bound(false);
    EXPECT_FALSE(NmClassicBinderInitializer{}(bound.config, factory, bound.binder, bound.channels,
                                              bound.network_management, bound.user_data, bound.tx_pdu_index,
                                              bound.workloops));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "Could not allocate UDPNM classic binder"));
}

} // namespace
} // namespace oz::udpnm
