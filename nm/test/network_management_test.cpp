/*
 * Drives NmNetworkManagement through the callbacks given to its constructor, without sockets or a
 * daemon. In channel mode a mask bit stands for a channel; with partial networks it stands for a
 * network, which maps to one or more channels. The table tests build the object with make, which
 * records its callbacks in a Calls, and play their steps with run_steps. The tests about locking
 * and exceptions construct it directly, so that a callback can block, call back into the object or
 * throw.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <future>
#include "network_management.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"

namespace oz::udpnm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The callbacks hold a reference to this, so it has to outlive the object that make returns.
struct Calls {
    std::vector<std::string> log;
    std::vector<Bytes> published;
    // The channel whose request and release answer false; -1 matches no channel, as ids are
    // unsigned.
    int failing_channel = -1;
};

// A null partial network selects channel mode, so pn should match the flag given to channels().
std::unique_ptr<NmNetworkManagement> make(const NmConfig& config, Calls& calls, bool pn)
{
    auto partial = pn ? std::make_unique<NmPartialNetwork>(config) : nullptr;
    // The callbacks in order: offer, stop offer, publish, request a channel, release a channel.
    // The last two log before they answer, so a refused call shows in the log as well.
    return std::make_unique<NmNetworkManagement>(
        config, std::move(partial), [] {}, [] {}, [&calls](const Bytes& state) { calls.published.push_back(state); },
        [&calls](std::uint8_t c) {
            calls.log.push_back("request " + std::to_string(c));
            return c != calls.failing_channel;
        },
        [&calls](std::uint8_t c) {
            calls.log.push_back("release " + std::to_string(c));
            return c != calls.failing_channel;
        });
}

// With pn set, n has to be at least 2, because the networks refer to channels 0 and 1.
NmConfig channels(std::uint8_t n, bool pn)
{
    NmConfig config;
    config.NumberOfChannels = n;
    config.channels.resize(n);
    config.PnInfoLength = 2;
    if (pn) {
        config.channels[0].PnEnabled = true;
        // Network 0 uses channels 0 and 1, network 1 uses channel 1 alone. Channel 1 is therefore
        // shared, which the release tests depend on.
        config.pn_configs = {{{0, 1}, 0}, {{1}, 1}};
    }
    return config;
}

// Steps: "+mask" requests, "-mask" releases (mask as bytes), each with the
// expected answer and the channel calls it makes.
struct Step {
    bool request;
    Bytes mask;
    bool answer;
    std::vector<std::string> calls;
};

// Steps build on each other and on earlier runs with the same object; only the call log is emptied
// before each step. The comparison covers the order of the calls, not just which were made.
void run_steps(NmNetworkManagement& nm, Calls& calls, const std::vector<Step>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        calls.log.clear();
        const auto& step = steps[i];
        EXPECT_EQ(step.request ? nm.request_network(step.mask) : nm.release_network(step.mask), step.answer);
        EXPECT_EQ(calls.log, step.calls);
    }
}

TEST(Network_management, channel_mode_requests_each_channel_once)
{
    Calls calls;
    auto nm = make(channels(3, false), calls, false);
    // 0x05 is bits 0 and 2, so channels 0 and 2. Asking again, or releasing channel 1 that was not
    // requested, succeeds without a call. An empty mask is refused, while bits beyond the three
    // channels, here the second byte, are ignored.
    run_steps(*nm, calls,
              {{true, {0x05}, true, {"request 0", "request 2"}},
               {true, {0x05}, true, {}},
               {false, {0x01}, true, {"release 0"}},
               {false, {0x02}, true, {}},
               {true, {}, false, {}},
               {true, {0x00, 0xFF}, true, {}}});
}

TEST(Network_management, a_failing_channel_stops_the_walk)
{
    nx::testing::Log_capture log;
    Calls calls;
    calls.failing_channel = 1;
    auto nm = make(channels(3, false), calls, false);
    // Channel 0 stays requested although the first step fails as a whole, so the second step makes
    // no call. Channel 1 is not recorded as requested and is asked again.
    run_steps(*nm, calls,
              {{true, {0x03}, false, {"request 0", "request 1"}},
               {true, {0x01}, true, {}},
               {true, {0x02}, false, {"request 1"}}});
    calls.failing_channel = -1;
    run_steps(*nm, calls, {{true, {0x02}, true, {"request 1"}}});
    // A failed release keeps the channel requested: asked again next time.
    calls.failing_channel = 1;
    // Channel 0 is released before channel 1 fails, and the walk does not undo that; the next step
    // concerns channel 1 alone.
    run_steps(*nm, calls,
              {{false, {0x03}, false, {"release 0", "release 1"}},
               {false, {0x02}, false, {"release 1"}},
               {false, {}, false, {}}});
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Failure by releasing network for Channel Id 1"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "Invalid network mask size by releasing network via channels, request ignored"));
}

// In partial-network mode too: a short mask is refused, a failing channel
// ends the walk.
TEST(Network_management, pn_mode_refuses_short_masks_and_stops_at_a_failing_channel)
{
    nx::testing::Log_capture log;
    Calls calls;
    auto nm = make(channels(2, true), calls, true);
    calls.failing_channel = 1;
    // The empty mask is the one too short; a single byte is accepted although PnInfoLength is 2.
    // Network 0 then gets channel 0 but fails on channel 1.
    run_steps(*nm, calls,
              {{true, {}, false, {}},
               {false, {}, false, {}},
               {true, {0x01}, false, {"request 0", "request 1"}}});
    calls.failing_channel = -1;
    // The retry asks only for the channel still lacking.
    run_steps(*nm, calls, {{true, {0x01}, true, {"request 1"}}});
    calls.failing_channel = 1;
    run_steps(*nm, calls, {{false, {0x01}, false, {"release 0", "release 1"}}});
    for (const char* text : {"Invalid network mask size by requesting network via PN, request ignored",
                             "Invalid network mask size by releasing network via PN, release ignored",
                             "Failure by requesting network for Channel Id 1",
                             "Failure by releasing network for Channel Id 1"})
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, text)) << text;
}

TEST(Network_management, pn_mode_keeps_a_shared_channel_until_its_last_network_goes)
{
    Calls calls;
    auto nm = make(channels(2, true), calls, true);
    // Releasing network 0 frees channel 0 but not channel 1, which network 1 still needs; channel
    // 1 goes with the second release. Bit 2 names no configured network: the answer is true, with
    // no call.
    run_steps(*nm, calls,
              {{true, {0x03}, true, {"request 0", "request 1"}},
               {false, {0x01}, true, {"release 0"}},
               {false, {0x02}, true, {"release 1"}},
               {true, {0x04}, true, {}}});
    // Filled with 0xEE so that a byte left unwritten would show. Network 1 gives bit 1, hence 0x02
    // and 0x00; the unknown network requested above leaves no bit.
    std::uint8_t info[2] = {0xEE, 0xEE};
    std::uint16_t length = 0;
    nm->request_network({0x02});
    nm->fill_pn_info(info, length);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(Bytes(info, info + 2), (Bytes{0x02, 0x00}));
}

TEST(Network_management, channel_status_is_published_on_change)
{
    Calls calls;
    auto nm = make(channels(3, false), calls, false);
    nm->update_channel_status(1, true);
    nm->update_channel_status(1, true);
    nm->update_channel_status(9, true); // outside: published unchanged
    nm->update_channel_status(9, false);
    nm->update_channel_status(1, false);
    // Five updates give three publications: repeating a status adds none, and of the two updates
    // for channel 9 one publishes, with the state still 0x02.
    EXPECT_EQ(calls.published, (std::vector<Bytes>{{0x02}, {0x02}, {0x00}}));
    EXPECT_EQ(nm->network_state(), Bytes{0x00});
}

TEST(Network_management, pn_status_follows_the_aggregated_state)
{
    Calls calls;
    auto nm = make(channels(2, true), calls, true);
    // Bits 0 and 1, both configured networks active. The first update publishes, the identical
    // second does not, and length 0 clears both bytes, which is a change again.
    const std::uint8_t eira[2] = {0x03, 0x00};
    nm->update_pn_statuses(eira, 2);
    nm->update_pn_statuses(eira, 2);
    nm->update_pn_statuses(eira, 0); // fewer bytes: cleared
    EXPECT_EQ(calls.published, (std::vector<Bytes>{{0x03, 0x00}, {0x00, 0x00}}));
    // A channel going inactive republishes the partial-network state; one
    // going active does not.
    calls.published.clear();
    nm->update_channel_status(0, true);
    nm->update_channel_status(0, false);
    EXPECT_EQ(calls.published, (std::vector<Bytes>{{0x00, 0x00}}));

    // Without partial networks the aggregated state is not looked at.
    Calls channel_calls;
    auto channel_mode = make(channels(2, false), channel_calls, false);
    channel_mode->update_pn_statuses(eira, 2);
    EXPECT_TRUE(channel_calls.published.empty());
}

// Stopping the offer waits for calls under way; those take the lock of the
// requests, so the stop must not hold it.
TEST(Network_management, stopping_the_offer_does_not_hold_the_request_lock)
{
    Calls calls;
    // The stop callback needs the object it is being passed to, so it goes through this pointer,
    // set once construction is done and before the stop.
    NmNetworkManagement* self = nullptr;
    std::future<bool> call_under_way;
    NmNetworkManagement nm(
        channels(1, false), nullptr, [] {},
        [&] {
            // Another thread makes the request, as a call from a client would. If the stop held
            // the lock, the wait would run out after 5 s and fail the test instead of hanging it.
            call_under_way = std::async(std::launch::async, [&] { return self->request_network({0x01}); });
            ASSERT_EQ(call_under_way.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        },
        [](const Bytes&) {}, [](std::uint8_t) { return true; }, [](std::uint8_t) { return true; });
    self = &nm;
    nm.stop_offer_service();
    EXPECT_TRUE(call_under_way.get());
}

// A release that comes while a request of the same network is under way
// (held in its channel's request) waits for it, then finds the channels
// requested and releases them. Beside the request it would find nothing to
// release yet, and the network would stay requested for good.
TEST(Network_management, a_release_meeting_a_request_of_its_network_waits_for_it)
{
    const struct {
        const char* name;
        bool pn;
        // Release callbacks expected: mask 0x01 is one channel in channel mode, but network 0 with
        // its two channels in the other case.
        int releases;
    } cases[] = {{"channel mode, channel 0", false, 1}, {"partial network 0, on channels 0 and 1", true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nx::testing::Gate held;
        // Atomic because the release callback runs on the thread of the asynchronous call.
        std::atomic<int> releases{0};
        const auto config = channels(2, c.pn);
        NmNetworkManagement nm(
            config, c.pn ? std::make_unique<NmPartialNetwork>(config) : nullptr, [] {}, [] {}, [](const Bytes&) {},
            [&](std::uint8_t) {
                held.pass();
                return true;
            },
            [&](std::uint8_t) {
                ++releases;
                return true;
            });
        auto request = std::async(std::launch::async, [&] { return nm.request_network({0x01}); });
        // Declared before the guard below, so it is destroyed after it. The destructor of a future
        // from std::async waits for its call, which could not end while the gate is shut.
        std::future<bool> release;
        // A failed assertion opens the gate before the calls are waited for.
        struct Open_on_exit {
            nx::testing::Gate& gate;
            ~Open_on_exit() { gate.open(); }
        } open_on_exit{held};
        // The request must be inside its channel callback first; otherwise the release might get
        // in ahead of it.
        ASSERT_TRUE(held.wait_held());
        release = std::async(std::launch::async, [&] { return nm.release_network({0x01}); });
        // A timeout is the wanted result: the release is still waiting after half a second.
        EXPECT_EQ(release.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
            << "the release ran beside the request";
        held.open();
        EXPECT_TRUE(request.get());
        EXPECT_TRUE(release.get());
        EXPECT_EQ(releases.load(), c.releases) << "the release found nothing to release";
    }
}

TEST(Network_management, an_offer_that_throws_is_logged)
{
    nx::testing::Log_capture log;
    NmNetworkManagement nm(
        channels(1, false), nullptr, [] { throw std::runtime_error("no registry"); }, [] {}, [](const Bytes&) {},
        [](std::uint8_t) { return true; }, [](std::uint8_t) { return true; });
    // The exception must not leave this call, as the test does not catch it. The fatal entry
    // expected below ends with the exception's own text.
    nm.offer_service();
    EXPECT_TRUE(
        log.contains(ara::log::LogLevel::kFatal, "Fatal errors while offering Network Management serviceno registry"));
}

} // namespace
} // namespace oz::udpnm
