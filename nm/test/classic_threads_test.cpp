// The classic module driven the way the daemon drives it, all at once: each
// channel's main function on a tick thread of its own, receptions on a
// listener thread, requests, releases and user-data reads on a service
// thread, on channels with partial networks (the aggregation moves between
// the channels' ticks as they wake and fall asleep). Copies stay whole,
// the aggregated state holds only configured partial networks, nothing
// wedges a channel, and a request after the storm still wakes it and a
// release still lets it sleep.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include "classic_fixture.h"
#include "nx/testing/gate.h"
#include "test_rounds.h"

namespace oz::udpnm {
namespace {

using namespace udpnm_detail;
using testing::Bytes;

bool all_equal(const std::uint8_t* data, std::size_t length)
{
    return std::all_of(data, data + length, [&](std::uint8_t byte) { return byte == data[0]; });
}

// `binder` for one channel with these mode callouts: `sent` sees each PDU
// handed to the socket, which is then confirmed at once.
void make_one_channel_binder(std::unique_ptr<NmClassicBinder>& binder, std::vector<Mode_callout> mode_callouts,
                             std::function<void(const std::uint8_t*)> sent)
{
    NmBinderFunctions functions;
    functions.mode_callouts = std::move(mode_callouts);
    functions.pdu_functions = {
        [&binder, sent = std::move(sent)](std::uint16_t id, std::uint8_t* data, std::uint16_t&) {
            sent(data);
            binder->tx_confirmation(static_cast<std::uint8_t>(id));
            return true;
        },
        [](std::uint16_t, std::uint8_t*, std::uint16_t&) { return true; },
        [](std::uint16_t, std::uint8_t*, std::uint16_t&) { return true; }};
    binder = std::make_unique<NmClassicBinder>(std::move(functions));
    binder->apply_configuration(testing::module_config(1));
}

TEST(Classic_module_threads, ticks_receptions_requests_and_reads_meet)
{
    constexpr std::uint8_t channels = 2;
    std::atomic<int> sends{0};
    std::atomic<int> indications{0};
    std::atomic<int> aggregations{0};
    std::atomic<bool> torn{false};
    std::unique_ptr<NmClassicBinder> binder;
    NmBinderFunctions functions;
    functions.mode_callouts = {[](std::uint8_t) {}, [](std::uint8_t) {}, [](std::uint8_t) {}};
    functions.pdu_functions = {
        [&](std::uint16_t id, std::uint8_t*, std::uint16_t&) {
            ++sends;
            binder->tx_confirmation(static_cast<std::uint8_t>(id));
            return true;
        },
        [](std::uint16_t id, std::uint8_t* data, std::uint16_t& length) {
            std::fill(data, data + length, static_cast<std::uint8_t>(id + 1));
            return true;
        },
        [&](std::uint16_t id, std::uint8_t* data, std::uint16_t& length) {
            if (id == channels) { // the aggregated partial networks: 0, 1, 8, 9
                ++aggregations;
                if (length != 2 || (data[0] & ~0x03) != 0 || (data[1] & ~0x03) != 0)
                    torn = true;
                return true;
            }
            ++indications;
            if (!all_equal(data, length))
                torn = true;
            return true;
        }};
    binder = std::make_unique<NmClassicBinder>(std::move(functions));
    auto config = testing::partial_network_config(channels);
    for (auto& channel : config.channels)
        channel.AllNmMessagesKeepAwake = true;
    config.PnResetTime = 3;
    config.pn_filter_masks = {0x03, 0x03};
    config.pn_configs = {{{0}, 0}, {{1}, 1}, {{0, 1}, 8}, {{0, 1}, 9}};
    binder->apply_configuration(config);

    const int rounds = nx::testing::rounds(3000, 30000);
    std::atomic<bool> go{false};
    // The ticks go on until the listener and the service are done, so that
    // a channel the service asked for last sends whatever the scheduler did.
    std::atomic<int> others_running{2};
    auto wait_for_go = [&] {
        while (!go)
            std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    for (std::uint8_t c = 0; c < channels; ++c)
        threads.emplace_back([&, c] {
            wait_for_go();
            for (int i = 0; i < rounds || others_running > 0; ++i)
                binder->main_function(c);
            for (int i = 0; i < 100; ++i)
                binder->main_function(c);
        });
    threads.emplace_back([&] { // the listener: another node's PDUs, user data all one byte
        wait_for_go();
        for (int i = 0; i < rounds; ++i) {
            const auto k = static_cast<std::uint8_t>(i);
            // Partial-network information in the last two bytes of the user
            // data, every other PDU.
            const Bytes pdu{0x30, static_cast<std::uint8_t>(i % 2 == 0 ? 0x40 : 0), k, k, k, k, k, k};
            binder->rx_indication(static_cast<std::uint8_t>(i % channels), pdu.data(),
                                  static_cast<std::uint16_t>(pdu.size()));
        }
        --others_running;
    });
    threads.emplace_back([&] { // the service
        wait_for_go();
        std::uint8_t user[6];
        for (int i = 0; i < rounds / 4; ++i) {
            const auto c = static_cast<std::uint8_t>(i % channels);
            if (!(i % 3 == 0 ? binder->network_release(c) : binder->network_request(c)) ||
                !binder->read_user_data(c, user) || !all_equal(user, sizeof user))
                torn = true;
        }
        for (std::uint8_t c = 0; c < channels; ++c)
            binder->network_request(c);
        --others_running;
    });
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(torn.load());
    EXPECT_GT(sends.load(), 0);
    EXPECT_GT(indications.load(), 0);
    EXPECT_GT(aggregations.load(), 0);

    // Alone again: a request wakes each channel at its next cycle, a release
    // lets it fall asleep (repeat message 5, time-out 10, wait bus sleep 6).
    for (std::uint8_t c = 0; c < channels; ++c) {
        binder->network_release(c);
        for (int i = 0; i < 40 && udpnm_current_state(c) != BusSleep; ++i)
            binder->main_function(c);
        EXPECT_EQ(udpnm_current_state(c), BusSleep) << int{c};
        ASSERT_TRUE(binder->network_request(c));
        binder->main_function(c);
        EXPECT_EQ(udpnm_current_state(c), RepeatMessage) << int{c};
        ASSERT_TRUE(binder->network_release(c));
        for (int i = 0; i < 40 && udpnm_current_state(c) != BusSleep; ++i)
            binder->main_function(c);
        EXPECT_EQ(udpnm_current_state(c), BusSleep) << int{c};
    }
}

// Both channels asleep: the last one's tick takes the partial-network
// aggregation, and its first indication of the aggregated state is held in
// the callout. Meanwhile channel 0 wakes, and its tick, now that of the
// first channel awake, would take the step too: it waits for the held one,
// and the aggregated state is delivered set, then expired, one step after
// the other.
TEST(Classic_module_threads, a_waking_channel_takes_the_aggregation_only_after_the_running_one)
{
    auto config = testing::partial_network_config(2);
    config.PnResetTime = 0; // set and expired in one step
    config.pn_filter_masks = {0x03};
    config.pn_configs = {{{0}, 0}, {{1}, 1}};

    std::mutex mutex;
    std::vector<Bytes> aggregated;
    nx::testing::Gate held;
    NmBinderFunctions functions;
    functions.mode_callouts = {[](std::uint8_t) {}, [](std::uint8_t) {}, [](std::uint8_t) {}};
    functions.pdu_functions = {
        [](std::uint16_t, std::uint8_t*, std::uint16_t&) { return true; },
        [](std::uint16_t, std::uint8_t* data, std::uint16_t& length) {
            std::fill(data, data + length, std::uint8_t{0}); // no own partial-network requests
            return true;
        },
        [&](std::uint16_t id, std::uint8_t* data, std::uint16_t& length) {
            if (id != 2)
                return true;
            {
                std::lock_guard lock(mutex);
                aggregated.emplace_back(data, data + length);
            }
            held.pass();
            return true;
        }};
    NmClassicBinder binder(std::move(functions));
    binder.apply_configuration(config);
    std::vector<std::jthread> ticks;
    // A failed assertion opens the gate before the ticks are joined.
    struct Open_on_exit {
        nx::testing::Gate& gate;
        ~Open_on_exit() { gate.open(); }
    } open_on_exit{held};
    const Bytes pdu{0x33, 0x40, 1, 2, 3, 4, 0x01, 0x00};
    binder.rx_indication(0, pdu.data(), static_cast<std::uint16_t>(pdu.size()));

    ticks.emplace_back([&] { binder.main_function(1); });
    ASSERT_TRUE(held.wait_held(1));
    ASSERT_TRUE(binder.network_request(0));
    ticks.emplace_back([&] { binder.main_function(0); });
    // Two steps at once would hold a second indication here.
    EXPECT_FALSE(held.wait_held(2, std::chrono::milliseconds(500))) << "two ticks aggregated at once";
    held.open();
    for (auto& tick : ticks)
        tick.join();
    EXPECT_EQ(udpnm_current_state(0), RepeatMessage);
    std::lock_guard lock(mutex);
    EXPECT_EQ(aggregated, (std::vector<Bytes>{{0x01, 0x00}, {0x00, 0x00}}));
}

// A repeat-message request from the caller's thread meets the channel's
// tick. Held in its send of a PDU, the tick hands over bytes that the
// request's bit does not change under it (a copy), and the bit is sent
// next, not lost. Then the two run freely, for the sanitizer: each side
// changes the control bit vector, and the tick sends it, only under the
// module lock.
TEST(Classic_module_threads, a_repeat_message_request_meets_the_tick)
{
    std::atomic<bool> hold{false};
    std::atomic<int> sent{0};
    nx::testing::Gate held;
    std::mutex mutex;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> held_send; // the control bits before and after the hold
    std::vector<std::uint8_t> sent_bits;
    std::unique_ptr<NmClassicBinder> binder;
    make_one_channel_binder(binder, {[](std::uint8_t) {}, [](std::uint8_t) {}, [](std::uint8_t) {}},
                            [&](const std::uint8_t* data) {
                                const std::uint8_t before = data[1];
                                if (hold.exchange(false)) {
                                    held.pass();
                                    std::lock_guard lock(mutex);
                                    held_send.emplace_back(before, data[1]);
                                }
                                {
                                    std::lock_guard lock(mutex);
                                    sent_bits.push_back(before);
                                }
                                ++sent;
                            });
    ASSERT_TRUE(binder->network_request(0));
    for (int i = 0; i < 20 && udpnm_current_state(0) != NormalOperationA; ++i)
        binder->main_function(0);
    ASSERT_EQ(udpnm_current_state(0), NormalOperationA);

    std::jthread tick;
    // A failed assertion opens the gate before the tick is joined.
    struct Open_on_exit {
        nx::testing::Gate& gate;
        ~Open_on_exit() { gate.open(); }
    } open_on_exit{held};
    hold = true;
    tick = std::jthread([&] {
        for (int i = 0; i < 10 && !held.is_open(); ++i)
            binder->main_function(0);
    });
    ASSERT_TRUE(held.wait_held());
    EXPECT_EQ(UdpNm_RepeatMessageRequest(0), E_OK);
    held.open();
    tick.join();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(held_send.size(), 1u);
        EXPECT_EQ(held_send[0].first, held_send[0].second) << "the PDU changed while it was being sent";
        sent_bits.clear();
    }
    for (int i = 0; i < 3; ++i)
        binder->main_function(0);
    EXPECT_EQ(udpnm_current_state(0), RepeatMessage);
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(sent_bits.empty());
        EXPECT_EQ(sent_bits.front() & 0x01, 0x01) << "the request's bit was lost";
    }

    const int rounds = nx::testing::rounds(2000, 20000);
    std::atomic<bool> requesting{true};
    std::jthread requests([&] {
        while (requesting)
            (void)UdpNm_RepeatMessageRequest(0);
    });
    for (int i = 0; i < rounds; ++i)
        binder->main_function(0);
    requesting = false;
    requests.join();
    EXPECT_GT(sent.load(), rounds / 10);
}

// A repeat-message request meets the tick as the channel falls from Ready
// Sleep into Prepare Bus-Sleep: the tick has taken the NM time-out and is
// held in the prepare-bus-sleep callout, the state still Ready Sleep, when
// the request comes; its event is then dropped. No bit of it is left for
// the first PDU after the next wake-up, which carries the active wake-up
// bit alone. The tick tells that it is held with a relaxed flag only, so
// that nothing of the test orders its change of the control bit vector
// just before (the active wake-up bit cleared) and the request's: the
// thread sanitizer sees the two meet unless both take the module lock.
TEST(Classic_module_threads, a_repeat_message_request_meeting_the_fall_into_prepare_bus_sleep_leaves_no_bit)
{
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::mutex mutex;
    std::vector<std::uint8_t> sent_bits;
    std::unique_ptr<NmClassicBinder> binder;
    make_one_channel_binder(binder,
                            {[](std::uint8_t) {}, [](std::uint8_t) {},
                             [&](std::uint8_t) {
                                 if (!hold.exchange(false))
                                     return;
                                 held.store(true, std::memory_order_relaxed);
                                 // Ends when the test releases it, which a
                                 // failed assertion does too.
                                 (void)nx::testing::eventually([&] { return released.load(); });
                             }},
                            [&](const std::uint8_t* data) {
                                std::lock_guard lock(mutex);
                                sent_bits.push_back(data[1]);
                            });
    ASSERT_TRUE(binder->network_request(0));
    binder->main_function(0);
    ASSERT_EQ(udpnm_current_state(0), RepeatMessage);
    ASSERT_TRUE(binder->network_release(0));
    for (int i = 0; i < 20 && udpnm_current_state(0) != ReadySleepA; ++i)
        binder->main_function(0);
    ASSERT_EQ(udpnm_current_state(0), ReadySleepA);

    std::jthread tick;
    // A failed assertion releases the tick before it is joined.
    struct Release_on_exit {
        std::atomic<bool>& released;
        ~Release_on_exit() { released = true; }
    } release_on_exit{released};
    hold = true;
    tick = std::jthread([&] {
        for (int i = 0; i < 20 && !released.load(); ++i)
            binder->main_function(0);
    });
    ASSERT_TRUE(nx::testing::eventually([&] { return held.load(std::memory_order_relaxed); }));
    (void)UdpNm_RepeatMessageRequest(0);
    released = true;
    tick.join();
    ASSERT_EQ(udpnm_current_state(0), PrepareBusSleep);
    EXPECT_EQ(UdpNm_RepeatMessageRequest(0), E_NOT_OK) << "a request taken in Prepare Bus-Sleep";

    for (int i = 0; i < 20 && udpnm_current_state(0) != BusSleep; ++i)
        binder->main_function(0);
    ASSERT_EQ(udpnm_current_state(0), BusSleep);
    {
        std::lock_guard lock(mutex);
        sent_bits.clear();
    }
    ASSERT_TRUE(binder->network_request(0));
    for (int i = 0; i < 3; ++i)
        binder->main_function(0);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(sent_bits.empty());
    EXPECT_EQ(sent_bits.front(), 0x10) << "the dropped request's bit went out after the wake-up";
}

// Requests and releases from a service thread meet the tick as it leaves
// Repeat Message. The two transitions of the repeat-message time-out are
// told apart by whether the network is requested: both must see one
// answer, or a release between the two looks finds neither and the channel
// stays in Repeat Message for ever, keeping the bus awake.
TEST(Classic_module_threads, a_release_meeting_the_end_of_repeat_message_leaves_no_channel_stuck)
{
    auto config = testing::module_config(1);
    config.channels[0].RMSTime = 1;
    config.channels[0].MsgCycleOffset = 1;
    NmBinderFunctions functions;
    functions.mode_callouts = {[](std::uint8_t) {}, [](std::uint8_t) {}, [](std::uint8_t) {}};
    std::unique_ptr<NmClassicBinder> binder;
    functions.pdu_functions = {
        [&](std::uint16_t id, std::uint8_t*, std::uint16_t&) {
            binder->tx_confirmation(static_cast<std::uint8_t>(id));
            return true;
        },
        [](std::uint16_t, std::uint8_t*, std::uint16_t&) { return true; },
        [](std::uint16_t, std::uint8_t*, std::uint16_t&) { return true; }};
    binder = std::make_unique<NmClassicBinder>(std::move(functions));
    binder->apply_configuration(config);
    const int rounds = nx::testing::rounds(200000, 2000000);
    std::atomic<bool> ticking{true};
    std::jthread service([&] {
        for (bool request = true; ticking.load(); request = !request)
            request ? binder->network_request(0) : binder->network_release(0);
        binder->network_request(0);
    });
    for (int i = 0; i < rounds; ++i)
        binder->main_function(0);
    ticking = false;
    service.join();
    // Requested: Repeat Message ends within its time and a cycle.
    for (int i = 0; i < 3; ++i)
        binder->main_function(0);
    EXPECT_NE(udpnm_current_state(0), RepeatMessage) << "stuck in Repeat Message";
    binder->network_release(0);
    for (int i = 0; i < 40 && udpnm_current_state(0) != BusSleep; ++i)
        binder->main_function(0);
    EXPECT_EQ(udpnm_current_state(0), BusSleep);
}

} // namespace
} // namespace oz::udpnm
