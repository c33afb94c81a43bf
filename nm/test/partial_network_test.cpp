#include <gtest/gtest.h>
#include <list>
#include <stdexcept>
#include "partial_network.h"

namespace oz::udpnm {
namespace {

using Bytes = std::vector<std::uint8_t>;

NmConfig pn_config(std::uint8_t channels, std::uint8_t info_length, std::list<NmPnConfig> pns)
{
    NmConfig config;
    config.NumberOfChannels = channels;
    config.PnInfoLength = info_length;
    config.pn_configs = std::move(pns);
    return config;
}

TEST(Partial_network, entries_lookups_and_marks)
{
    // Id 3 twice: the first record's channels are kept.
    const NmPartialNetwork table(pn_config(9, 2, {{{0, 2}, 3}, {{1}, 3}, {{4}, 12}}));
    EXPECT_EQ(table.pn_count(), 2u);
    EXPECT_EQ(table.channel_count(3), 2u);
    EXPECT_EQ(table.channel_at(3, 1), 2);
    EXPECT_EQ(table.channel_count(7), 0u);
    EXPECT_EQ(table.channel_at(7, 0), 255);
    EXPECT_THROW(table.channel_at(3, 2), std::out_of_range);

    // Mask bytes: one bit per configured partial network.
    for (const auto& [count, bytes] : std::vector<std::pair<std::uint8_t, std::size_t>>{{0, 0}, {8, 1}, {9, 2}}) {
        std::list<NmPnConfig> pns;
        for (std::uint8_t id = 0; id < count; ++id)
            pns.push_back({{0}, id});
        EXPECT_EQ(NmPartialNetwork(pn_config(1, 2, pns)).pn_mask_bytes(), bytes) << int{count};
    }

    // Nine channels: the requested-channel set holds 16 bits.
    NmPartialNetwork marks(pn_config(9, 2, {{{0, 15}, 3}, {{15}, 5}}));
    EXPECT_TRUE(marks.mark_channel(3, 15));
    EXPECT_FALSE(marks.mark_channel(3, 16));
    EXPECT_FALSE(marks.mark_channel(4, 0)); // no such partial network
    EXPECT_TRUE(marks.is_channel_marked_by_other(5, 15));
    EXPECT_FALSE(marks.is_channel_marked_by_other(3, 15));
    EXPECT_TRUE(marks.unmark_channel(3, 15));
    EXPECT_FALSE(marks.is_channel_marked_by_other(5, 15));
    EXPECT_FALSE(marks.unmark_channel(3, 16));

    // Requests: bits within the information bytes only.
    EXPECT_TRUE(marks.set_pn_request(12));
    EXPECT_FALSE(marks.set_pn_request(16));
    Bytes copy(2);
    std::uint16_t length = 0;
    marks.copy_pn_requests(copy.data(), length);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(copy, (Bytes{0x00, 0x10}));
    EXPECT_TRUE(marks.clear_pn_request(12));
    EXPECT_FALSE(marks.clear_pn_request(16));
}

TEST(Partial_network, status_follows_the_aggregated_state_of_configured_networks)
{
    // Partial networks 1 and 9 in two bytes of status, 20 beyond them.
    NmPartialNetwork table(pn_config(1, 2, {{{0}, 1}, {{0}, 9}, {{0}, 20}}));
    const Bytes all{0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(table.update_pn_status(all.data(), 2));
    EXPECT_EQ(table.pn_status(), (Bytes{0x02, 0x02})); // unconfigured bits stay clear
    EXPECT_FALSE(table.update_pn_status(all.data(), 2));
    // One byte given: network 9 lies beyond it and is cleared.
    EXPECT_TRUE(table.update_pn_status(all.data(), 1));
    EXPECT_EQ(table.pn_status(), (Bytes{0x02, 0x00}));
    // Network 20 set in the state counts as a change, though not stored.
    const Bytes only_20{0x02, 0x00, 0x10};
    EXPECT_TRUE(table.update_pn_status(only_20.data(), 3));
    EXPECT_EQ(table.pn_status(), (Bytes{0x02, 0x00}));
}

} // namespace
} // namespace oz::udpnm
