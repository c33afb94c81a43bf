#include <gtest/gtest.h>
#include <sstream>
#include "classic/callouts.h"
#include "classic/udpnm.h"
#include "classic_fixture.h"

namespace oz::udpnm {
namespace {

using namespace udpnm_detail;
using testing::Bytes;
using testing::Module_fixture;

// A script of what happens to channel 0: "req", "rel", "t" (one cycle),
// "t<n>" (n cycles), "rx" (an NM PDU from another node), "rxr" (one with the
// repeat-message bit).
void run(Module_fixture& m, const std::string& script)
{
    std::istringstream words(script);
    for (std::string word; words >> word;) {
        if (word == "req")
            m.binder->network_request(0);
        else if (word == "rel")
            m.binder->network_release(0);
        else if (word == "rx")
            m.receive(0, {0x33, 0x00, 1, 2, 3, 4, 5, 6});
        else if (word == "rxr")
            m.receive(0, {0x33, 0x01, 1, 2, 3, 4, 5, 6});
        else if (word == "t")
            m.tick();
        else if (word[0] == 't')
            m.tick(std::stoi(word.substr(1)));
        else
            FAIL() << "unknown step " << word;
    }
}

// Timeout 10, repeat message 5, wait bus sleep 6 (or as given), cycle 3,
// offset 1. A request wakes the channel at cycle 1; released at once it
// reaches Ready Sleep at 6, Prepare Bus-Sleep at 14 and Bus-Sleep at 20.
TEST(Classic_module, transitions)
{
    struct Row {
        const char* script;
        std::uint8_t state;
        std::uint32_t nm_state;
        std::uint16_t wbs = 6;
    };
    const std::vector<Row> rows{
        {"", BusSleep, 1},
        {"req t", RepeatMessage, 5},
        {"req rel t", BusSleep, 1},
        {"rx t rx t", BusSleep, 1},
        {"req t t5", NormalOperationA, 4},
        {"req t rel t4", RepeatMessage, 5},
        {"req t rel t5", ReadySleepA, 3},
        {"req t t5 rel t", ReadySleepA, 3},
        {"req t rel t5 t7", ReadySleepA, 3},
        {"req t rel t5 t8", PrepareBusSleep, 2},
        {"req t rel t5 t8 t5", PrepareBusSleep, 2},
        {"req t rel t5 t8 t6", BusSleep, 1},
        {"req t rel t5 t8 rx t", RepeatMessage, 5},
        {"req t rel t5 t8 req t", RepeatMessage, 5},
        {"req t rel t5 req t", NormalOperationA, 4},
        {"req t t5 rxr t", RepeatMessage, 5},
        {"req t rel t5 rxr t", RepeatMessage, 5},
        {"req t rel t5 t8 req t8", NormalOperationB, 4, 8},
        {"req t rel t5 t8 req t8 rx t", NormalOperationA, 4, 8},
        {"req t rel t5 t8 req t8 rel t", ReadySleepB, 3, 8},
        {"req t rel t5 t8 req t8 rel t rx t", ReadySleepA, 3, 8},
        {"req t rel t5 t8 req t8 rel t t", ReadySleepB, 3, 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        auto config = testing::module_config(1);
        config.channels[0].WBSTime = row.wbs;
        Module_fixture m;
        m.start(config);
        run(m, row.script);
        EXPECT_EQ(m.state(), row.state);
        EXPECT_EQ(m.nm_state(), row.nm_state);
    }
}

TEST(Classic_module, mode_callouts_follow_the_life_of_a_channel)
{
    struct Row {
        bool send_succeeds;
        std::vector<std::string> modes;
    };
    // Without confirmations the NM timeout is not reloaded by own PDUs, so
    // the channel falls asleep three cycles earlier.
    const std::vector<Row> rows{
        {true, {"network 0@1", "prepare 0@14", "sleep 0@20"}},
        {false, {"network 0@1", "prepare 0@11", "sleep 0@17"}},
    };
    for (const auto& row : rows) {
        Module_fixture m;
        m.send_succeeds = row.send_succeeds;
        m.start(testing::module_config(1));
        run(m, "req t rel t30");
        EXPECT_EQ(m.modes, row.modes) << row.send_succeeds;
    }
}

TEST(Classic_module, message_cycle_timing)
{
    struct Row {
        std::uint16_t offset;
        std::uint16_t rms;
        const char* script;
        std::vector<int> cycles;
    };
    const std::vector<Row> rows{
        {1, 5, "req t14", {2, 5, 8, 11, 14}},
        {0, 5, "req t14", {1, 4, 7, 10, 13}},
        {2, 5, "req t14", {3, 6, 9, 12}},
        {1, 0, "req t14", {2, 5, 8, 11, 14}},
        // Released: the repeat-message state still sends until it ends.
        {1, 5, "req t rel t13", {2, 5}},
        // A request in Ready Sleep sends at once.
        {1, 5, "req t rel t7 req t", {2, 5, 9}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        auto config = testing::module_config(1);
        config.channels[0].MsgCycleOffset = row.offset;
        config.channels[0].RMSTime = row.rms;
        Module_fixture m;
        m.start(config);
        run(m, row.script);
        EXPECT_EQ(m.send_cycles(), row.cycles) << row.offset << " " << row.rms;
    }
}

TEST(Classic_module, sent_pdus_carry_node_id_control_bits_and_user_data)
{
    Module_fixture m;
    m.start(testing::module_config(1));
    run(m, "req t t");
    ASSERT_EQ(m.sent.size(), 1u);
    EXPECT_EQ(m.sent[0].pdu, (Bytes{0x10, 0x10, 0xA1, 0xA2, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Woken by a reception in Prepare Bus-Sleep: no active wake-up bit.
    run(m, "rel t4 t8 rx t t");
    EXPECT_EQ(m.state(), RepeatMessage);
    EXPECT_EQ(m.sent.back().pdu[1], 0x00);
    // The sleeping channel's node-id and user-data bytes were set once.
    std::uint8_t user[6];
    ASSERT_TRUE(m.binder->read_user_data(0, user));
    EXPECT_EQ(Bytes(user, user + 6), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(Classic_module, received_user_data_goes_up_under_the_user_rx_id)
{
    auto config = testing::module_config(2);
    config.channels[1].UserRxPduId = 42;
    Module_fixture m;
    m.start(config);
    m.receive(1, {0, 0, 9, 8, 7, 6, 5, 4, 3, 2}); // longer than the PDU: cut
    ASSERT_EQ(m.indications.size(), 1u);
    EXPECT_EQ(m.indications[0].first, 42);
    EXPECT_EQ(m.indications[0].second, (Bytes{9, 8, 7, 6, 5, 4}));
    m.receive(7, {1, 2, 3}); // no such channel
    EXPECT_EQ(m.indications.size(), 1u);
    EXPECT_FALSE(m.binder->network_request(2));
}

// The copy of the whole last PDU: a long one cut to the PDU length, a short
// one overwriting only its own bytes; a handle beyond the channels reads
// the first channel.
TEST(Classic_module, the_last_received_pdu_is_copied_whole)
{
    Module_fixture m;
    m.start(testing::module_config(2));
    Bytes pdu(8);
    ASSERT_EQ(UdpNm_GetPduData(0, pdu.data()), E_OK);
    EXPECT_EQ(pdu, (Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})); // nothing received yet
    m.receive(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    m.receive(1, {7, 7, 7});
    ASSERT_EQ(UdpNm_GetPduData(1, pdu.data()), E_OK);
    EXPECT_EQ(pdu, (Bytes{7, 7, 7, 4, 5, 6, 7, 8}));
    m.receive(0, {0x33, 0, 9, 9, 9, 9, 9, 9});
    ASSERT_EQ(UdpNm_GetPduData(200, pdu.data()), E_OK);
    EXPECT_EQ(pdu, (Bytes{0x33, 0, 9, 9, 9, 9, 9, 9}));
}

// A PDU without user data: nothing to trigger before a send and nothing to
// read, yet the reception still goes up, empty.
TEST(Classic_module, a_pdu_without_user_data)
{
    auto config = testing::module_config(1);
    config.channels[0].UDFBPos = 8;
    config.channels[0].user_data_length = 0;
    Module_fixture m;
    m.start(config);
    run(m, "req t t");
    ASSERT_EQ(m.sent.size(), 1u);
    EXPECT_EQ(m.sent[0].pdu, (Bytes{0x10, 0x10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m.trigger_calls, 0);
    m.receive(0, {0x33, 0, 1, 2, 3, 4, 5, 6});
    ASSERT_EQ(m.indications.size(), 1u);
    EXPECT_EQ(m.indications[0], std::make_pair(std::uint16_t{0}, Bytes{}));
    std::uint8_t user[8];
    EXPECT_FALSE(m.binder->read_user_data(0, user));
}

NmConfig pn_config(bool filter, bool keep_awake)
{
    auto config = testing::partial_network_config(1);
    config.channels[0].AllNmMessagesKeepAwake = keep_awake;
    config.PnResetTime = 2;
    config.NmMessageFilter = filter;
    config.pn_filter_masks = {0x03};
    config.pn_configs = {{{0}, 0}, {{0}, 9}};
    return config;
}

Bytes pn_pdu(std::uint8_t cbv, std::uint8_t pn0, std::uint8_t pn1) { return {0x33, cbv, 1, 2, 3, 4, pn0, pn1}; }

TEST(Classic_module, partial_network_filter_decides_what_is_processed)
{
    struct Row {
        const char* name;
        bool filter;
        bool keep_awake;
        Bytes pdu;
        bool processed;
        Bytes eira; // empty: no aggregated indication
    };
    const std::vector<Row> rows{
        {"no PNI, dropped", true, false, pn_pdu(0x00, 0x01, 0), false, {}},
        {"no PNI, kept awake", true, true, pn_pdu(0x00, 0x01, 0), true, {}},
        {"PNI, relevant", true, false, pn_pdu(0x40, 0x01, 0), true, {0x01, 0x00}},
        {"PNI, outside the mask", true, false, pn_pdu(0x40, 0x04, 0), false, {}},
        {"PNI, outside the mask, kept", true, true, pn_pdu(0x40, 0x04, 0), true, {}},
        {"PNI, not configured", true, false, pn_pdu(0x40, 0x02, 0), true, {}},
        // With the filter off every byte of the information passes.
        {"filter off, second byte", false, false, pn_pdu(0x40, 0x00, 0x02), true, {0x00, 0x02}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Module_fixture m;
        m.start(pn_config(row.filter, row.keep_awake));
        m.receive(0, row.pdu);
        EXPECT_EQ(m.indications.size(), row.processed ? 1u : 0u);
        m.tick(); // aggregation, and the reception's event in Bus-Sleep
        if (row.eira.empty()) {
            EXPECT_EQ(m.indications.size(), row.processed ? 1u : 0u);
        } else {
            ASSERT_EQ(m.indications.size(), 2u);
            EXPECT_EQ(m.indications[1], std::make_pair(std::uint16_t{1}, row.eira));
        }
        // The module's copy holds even a dropped PDU.
        std::uint8_t user[6];
        ASSERT_TRUE(m.binder->read_user_data(0, user));
        EXPECT_EQ(Bytes(user, user + 6), Bytes(row.pdu.begin() + 2, row.pdu.end()));
    }
}

TEST(Classic_module, dropped_pdus_do_not_wake_prepare_bus_sleep)
{
    Module_fixture m;
    m.start(pn_config(true, false));
    run(m, "req t rel t5 t8");
    ASSERT_EQ(m.state(), PrepareBusSleep);
    m.receive(0, pn_pdu(0x00, 0x01, 0));
    m.tick();
    EXPECT_EQ(m.state(), PrepareBusSleep);
    m.receive(0, pn_pdu(0x40, 0x01, 0));
    m.tick();
    EXPECT_EQ(m.state(), RepeatMessage);
}

TEST(Classic_module, aggregated_partial_networks_expire_after_the_reset_time)
{
    Module_fixture m;
    m.start(pn_config(true, false));
    m.receive(0, pn_pdu(0x40, 0x01, 0));
    m.tick(); // set, timer 3 - 1
    m.receive(0, pn_pdu(0x40, 0x01, 0));
    m.tick(); // seen again: reloaded, no new indication
    m.tick();
    m.tick(); // expired
    std::vector<std::pair<std::uint16_t, Bytes>> eira;
    for (const auto& i : m.indications)
        if (i.first == 1)
            eira.push_back(i);
    EXPECT_EQ(eira, (std::vector<std::pair<std::uint16_t, Bytes>>{{1, {0x01, 0x00}}, {1, {0x00, 0x00}}}));
}

// With no reset time a partial network is set and cleared in one step: two
// aggregated indications in the same tick.
TEST(Classic_module, a_zero_reset_time_sets_and_clears_in_one_tick)
{
    auto config = pn_config(true, false);
    config.PnResetTime = 0;
    Module_fixture m;
    m.start(config);
    m.receive(0, pn_pdu(0x40, 0x01, 0));
    m.tick();
    EXPECT_EQ(m.indications, (std::vector<std::pair<std::uint16_t, Bytes>>{
                                 {0, {1, 2, 3, 4, 0x01, 0}}, {1, {0x01, 0x00}}, {1, {0x00, 0x00}}}));
}

// The tick task of a sleeping channel does not run, so the aggregation goes
// on in the tick of an awake channel: here the first, while the last sleeps.
TEST(Classic_module, partial_networks_expire_while_the_last_channel_sleeps)
{
    auto config = pn_config(true, false);
    config.NumberOfChannels = 2;
    config.channels.push_back(testing::channel_config(1));
    config.channels[1].PnEnabled = true;
    Module_fixture m;
    m.tx_user_data = {0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x00}; // own PDUs request no partial network
    m.start(config);
    ASSERT_TRUE(m.binder->network_request(0));
    m.tick(1, 0);
    ASSERT_EQ(m.state(0), RepeatMessage);
    ASSERT_EQ(m.state(1), BusSleep);
    m.receive(0, pn_pdu(0x40, 0x01, 0));
    m.tick(4, 0); // set, then expired after the reset time
    std::vector<std::pair<std::uint16_t, Bytes>> eira;
    for (const auto& i : m.indications)
        if (i.first == 2)
            eira.push_back(i);
    EXPECT_EQ(eira, (std::vector<std::pair<std::uint16_t, Bytes>>{{2, {0x01, 0x00}}, {2, {0x00, 0x00}}}));
}

TEST(Classic_module, own_partial_network_requests_enter_the_aggregation)
{
    Module_fixture m;
    m.tx_user_data = {0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x02}; // PN 9 at the PN info bytes
    m.start(pn_config(false, false));
    run(m, "req t t");
    ASSERT_EQ(m.sent.size(), 1u);
    EXPECT_EQ(m.sent[0].pdu, (Bytes{0x10, 0x50, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x02}));
    ASSERT_FALSE(m.indications.empty());
    EXPECT_EQ(m.indications.back(), std::make_pair(std::uint16_t{1}, Bytes{0x00, 0x02}));
}

TEST(Classic_module, a_partial_network_id_beyond_the_information_is_refused)
{
    auto config = pn_config(true, false);
    config.pn_configs.push_back({{0}, 16});
    Module_fixture m;
    EXPECT_THROW(m.start(config), std::out_of_range);
}

// A repeat-message request is taken in Ready Sleep and Normal Operation of
// a channel with node detection, and sends the repeat-message bit; a handle
// beyond the channels names channel 0.
TEST(Classic_module, repeat_message_requests)
{
    struct Row {
        const char* script;
        bool node_detection;
        std::uint8_t handle;
        Std_ReturnType result;
        std::uint8_t state_after;
    };
    const std::vector<Row> rows{
        {"", true, 0, E_NOT_OK, BusSleep},
        {"req t", true, 0, E_NOT_OK, RepeatMessage},
        {"req t rel t5 t8", true, 0, E_NOT_OK, PrepareBusSleep},
        {"req t t5", true, 0, E_OK, RepeatMessage},
        {"req t rel t5", true, 0, E_OK, RepeatMessage},
        {"req t t5", true, 200, E_OK, RepeatMessage},
        {"req t t5", false, 0, E_NOT_OK, NormalOperationA},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.script) + " handle " + std::to_string(row.handle));
        auto config = testing::module_config(1);
        config.channels[0].UdpNmNodeDetectionEnabled = row.node_detection;
        Module_fixture m;
        m.start(config);
        run(m, row.script);
        EXPECT_EQ(UdpNm_RepeatMessageRequest(row.handle), row.result);
        m.sent.clear();
        m.tick(3);
        EXPECT_EQ(m.state(), row.state_after);
        if (row.result == E_OK) {
            ASSERT_FALSE(m.sent.empty());
            EXPECT_EQ(m.sent.front().pdu[1] & 0x01, 0x01) << "the repeat-message bit is sent";
        }
    }
}

// The callouts walk every registered binder's functions: none registered
// is success, two are both called unless the first one refuses.
TEST(Classic_module, callouts_with_no_binder_or_two)
{
    std::uint8_t byte = 0;
    PduInfoType info{&byte, 1};
    EXPECT_EQ(SoAd_IfTransmit(0, &info), E_OK);
    EXPECT_EQ(PduR_UdpNmTriggerTransmit(0, &info), E_OK);
    EXPECT_EQ(PduR_UdpNmRxIndication(0, &info), E_OK);
    Nm_NetworkMode(0);
    Nm_BusSleepMode(0);
    Nm_PrepareBusSleepMode(0);

    for (const bool first_refuses : {false, true}) {
        SCOPED_TRACE(first_refuses);
        Module_fixture a;
        Module_fixture b;
        a.start(testing::module_config(1));
        b.start(testing::module_config(1));
        const bool a_first = pdu_function_registry().begin()->first == a.binder.get();
        Module_fixture& first = a_first ? a : b;
        Module_fixture& second = a_first ? b : a;
        first.send_succeeds = !first_refuses;
        EXPECT_EQ(SoAd_IfTransmit(0, &info), first_refuses ? E_NOT_OK : E_OK);
        EXPECT_EQ(first.sent.size(), 1u);
        EXPECT_EQ(second.sent.size(), first_refuses ? 0u : 1u);
        Nm_BusSleepMode(0);
        EXPECT_EQ(first.modes, std::vector<std::string>{"sleep 0@0"});
        EXPECT_EQ(second.modes, std::vector<std::string>{"sleep 0@0"});
    }
}

// A root whose identification words or platform descriptor differ is
// refused and changes nothing; the same root unchanged starts over.
TEST(Classic_module, a_root_that_is_not_ours_is_refused)
{
    Module_fixture m;
    m.start(testing::module_config(1));
    const UdpNmConfig good = *module().root;
    std::vector<UdpNmConfig> bad(4, good);
    bad[0].identification[0] ^= 1u;
    bad[1].identification[1] ^= 1u;
    bad[2].identification[2] ^= 1u;
    bad[3].platform_descriptor ^= 1u;
    run(m, "req t");
    for (const auto& root : bad) {
        EXPECT_EQ(UdpNm_Init(&root), E_NOT_OK);
        EXPECT_EQ(m.state(), RepeatMessage);
    }
    EXPECT_EQ(UdpNm_Init(nullptr), E_NOT_OK);
    EXPECT_EQ(UdpNm_Init(&good), E_OK);
    EXPECT_EQ(m.state(), BusSleep);
}

TEST(Classic_module, uninitialised_module_does_nothing)
{
    {
        Module_fixture m;
        m.start(testing::module_config(1));
    }
    // The binder is gone: the module is detached from the freed tables.
    UdpNm_MainFunction(0);
    EXPECT_EQ(UdpNm_NetworkRequest(0), E_NOT_OK);
    EXPECT_EQ(udpnm_current_state(0), udpnm_none);
}

} // namespace
} // namespace oz::udpnm
