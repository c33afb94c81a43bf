// The functions behind the classic module's callouts, taken from a factory
// that keeps a copy of them, called as the module calls them.
#include <gtest/gtest.h>
#include "classic_fixture.h"
#include "controller.h"
#include "factory.h"
#include "network_management.h"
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

} // namespace
} // namespace oz::udpnm
