/*
 * Drives NmUserData through substitute callbacks, so that each test decides what a fetch yields
 * and records what gets notified. A received message only prompts a fetch: the bytes passed on
 * come from the fetch callback, not from the message, and go out only if they differ from those
 * last notified. The simpler cases share one fixture, while those about stopping and concurrency
 * build their own object and run real threads against it.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <future>
#include <thread>
#include "nx/testing/log_capture.h"
#include "test_rounds.h"
#include "user_data.h"

namespace oz::udpnm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The callbacks capture `this`, so a copied or moved fixture would leave them pointing at the old
// object. `user_data` stays the last member: it is built after the members its callbacks use and
// destroyed before them.
struct Fixture {
    Bytes module_copy{1, 2, 3, 4};
    bool fetch_works = true;
    std::vector<Bytes> notified;
    NmUserData user_data;

    explicit Fixture(std::uint8_t length = 4)
        : user_data(
              config(length), [] {}, [] {},
              [this](std::uint8_t* destination) {
                  if (!fetch_works)
                      return false;
                  // Copies from a four-byte vector, so a fixture length above 4 would read past
                  // its end unless `module_copy` is enlarged first.
                  std::copy(module_copy.begin(), module_copy.begin() + user_data.user_data_length(), destination);
                  return true;
              },
              [this](const Bytes& data) { notified.push_back(data); })
    {}

    static NmChannelConfig config(std::uint8_t length)
    {
        NmChannelConfig c;
        c.ChannelId = 3;
        c.UDFBPos = 2;
        // Two bytes precede the user data, so a length of 4 gives 6, the size of the full messages
        // the tests send.
        c.RxPduLength = static_cast<std::uint16_t>(2 + length);
        c.user_data_length = length;
        return c;
    }

    void receive(const Bytes& pdu) { user_data.on_network_message(NmBuffer<std::uint8_t>{pdu, pdu.size()}); }
};

TEST(User_data, a_change_is_notified_once)
{
    nx::testing::Log_capture log;
    Fixture f;
    f.receive({0, 0, 1, 2, 3, 4});
    f.receive({0, 0, 1, 2, 3, 4});
    EXPECT_EQ(f.notified, (std::vector<Bytes>{{1, 2, 3, 4}}));
    EXPECT_EQ(log.count("New user data has the same content as current one on Channel Id 3"), 1u);
    // The raw bytes differ but the module's copy does not: nothing.
    f.receive({0, 0, 9, 9, 9, 9});
    EXPECT_EQ(f.notified.size(), 1u);
    // One byte is left after position 2 where four are configured, so the message is rejected with
    // an error.
    f.receive({0, 0, 1}); // too short
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Invalid user data size received from Channel Id 3"));
}

TEST(User_data, set_refuses_oversized_data_and_overwrites_the_start)
{
    Fixture f;
    EXPECT_FALSE(f.user_data.set_user_data({1, 2, 3, 4, 5}));
    EXPECT_TRUE(f.user_data.set_user_data({7, 8}));
    std::uint8_t out[4];
    std::uint16_t length = 0;
    f.user_data.get_tx_user_data(out, length);
    // Only the first two bytes were set; the rest keep the 0xFF they held before any set. Had the
    // refused five-byte call written anything, 3 and 4 would show here instead.
    EXPECT_EQ(Bytes(out, out + length), (Bytes{7, 8, 0xFF, 0xFF}));
}

TEST(User_data, get_reports_a_failed_fetch)
{
    Fixture f;
    // Filled beforehand, so that the check after the failed fetch proves the output was left
    // untouched.
    Bytes out{5};
    f.fetch_works = false;
    EXPECT_FALSE(f.user_data.get_user_data(out));
    EXPECT_EQ(out, Bytes{5});
    f.fetch_works = true;
    EXPECT_TRUE(f.user_data.get_user_data(out));
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
    // With no user data configured a get still succeeds and empties the caller's vector, and a
    // reception notifies nothing even when bytes follow the header.
    Fixture empty(0);
    EXPECT_TRUE(empty.user_data.get_user_data(out));
    EXPECT_TRUE(out.empty());
    empty.receive({0, 0, 1, 2});
    EXPECT_TRUE(empty.notified.empty());

    // A reception whose fetch fails changes nothing; the next one that
    // fetches is the change.
    nx::testing::Log_capture log;
    Fixture receiving;
    receiving.fetch_works = false;
    receiving.receive({0, 0, 1, 2, 3, 4});
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Retrieving processed user data failed by Channel Id 3"));
    EXPECT_TRUE(receiving.notified.empty());
    receiving.fetch_works = true;
    receiving.receive({0, 0, 1, 2, 3, 4});
    EXPECT_EQ(receiving.notified, (std::vector<Bytes>{{1, 2, 3, 4}}));
}

TEST(User_data, an_offer_that_throws_is_logged)
{
    nx::testing::Log_capture log;
    NmUserData user_data(
        Fixture::config(4), [] { throw std::runtime_error("no registry"); }, [] {},
        [](std::uint8_t*) { return true; }, [](const Bytes&) {});
    user_data.offer_service();
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "Fatal errors while offering User Data serviceno registry"));
}

// Stopping the offer waits for the calls already handed to the service; those
// take the receive and transmit locks, so the stop must not hold them.
TEST(User_data, stop_lets_calls_in_flight_finish)
{
    // Declared outside the callback because a future from `std::async` blocks in its destructor
    // until its task ends. Were the stop to hold the locks, local futures would hang the callback;
    // here the wait times out, the callback returns and the test can fail normally.
    std::future<bool> get_done;
    std::future<bool> set_done;
    bool finished_in_time = false;
    NmUserData* self = nullptr;
    NmUserData user_data(
        Fixture::config(4), [] {},
        [&] {
            get_done = std::async(std::launch::async, [&] {
                Bytes out;
                return self->get_user_data(out);
            });
            set_done = std::async(std::launch::async, [&] { return self->set_user_data({1}); });
            finished_in_time = get_done.wait_for(std::chrono::seconds(2)) == std::future_status::ready &&
                               set_done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        },
        [](std::uint8_t* destination) {
            std::fill(destination, destination + 4, 1);
            return true;
        },
        [](const Bytes&) {});
    // Must come before the stop, whose callback starts threads that dereference `self`.
    self = &user_data;
    user_data.stop_offer_service();
    EXPECT_TRUE(finished_in_time);
    EXPECT_TRUE(get_done.get());
    EXPECT_TRUE(set_done.get());
}

// Receptions (listener thread), reads and writes (two service threads) and
// the trigger-transmit copy (tick thread) meet: every change is notified
// once and in order, the last one last, and every copy is whole.
TEST(User_data, receptions_reads_writes_and_copies_meet)
{
    std::mutex module_lock; // the classic module's, around its copy
    Bytes module_copy(4, 0);
    // Needs no lock of its own: only receptions on the listener thread append to it, and it is
    // read after that thread is joined.
    std::vector<Bytes> notified;
    std::atomic<bool> torn{false};
    // Every writer stores four equal bytes, so differing bytes reveal a mix of two versions. An
    // empty range counts as whole, hence the separate length checks by the callers.
    auto whole = [](const std::uint8_t* data, std::size_t length) {
        return std::all_of(data, data + length, [&](std::uint8_t byte) { return byte == data[0]; });
    };
    NmUserData user_data(
        Fixture::config(4), [] {}, [] {},
        [&](std::uint8_t* destination) {
            std::lock_guard lock(module_lock);
            std::copy(module_copy.begin(), module_copy.end(), destination);
            return true;
        },
        [&](const Bytes& data) { notified.push_back(data); }); // under the receive lock
    const int rounds = nx::testing::rounds(2000, 20000);
    std::atomic<bool> done{false};
    std::thread listener([&] {
        for (int i = 1; i <= rounds; ++i) {
            // Runs through 1 to 200: round 1 gives 2, round 199 gives 200, round 200 gives 1.
            // Neighbouring rounds always differ, so each reception is a change.
            const auto k = static_cast<std::uint8_t>(i % 200 + 1);
            {
                // Released before the reception below, whose fetch takes the same non-recursive
                // mutex on this thread.
                std::lock_guard lock(module_lock);
                std::fill(module_copy.begin(), module_copy.end(), k);
            }
            const Bytes pdu{0, 0, k, k, k, k};
            user_data.on_network_message(NmBuffer<std::uint8_t>{pdu, pdu.size()});
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            Bytes out;
            if (!user_data.get_user_data(out) || out.size() != 4 || !whole(out.data(), out.size()))
                torn = true;
        }
    });
    std::thread writer([&] {
        for (std::uint8_t k = 0; !done; ++k)
            user_data.set_user_data(Bytes(4, k));
    });
    std::thread ticker([&] {
        std::uint8_t buffer[4];
        while (!done) {
            std::uint16_t length = 0;
            user_data.get_tx_user_data(buffer, length);
            if (length != 4 || !whole(buffer, length))
                torn = true;
        }
    });
    listener.join();
    reader.join();
    writer.join();
    ticker.join();
    EXPECT_FALSE(torn.load());
    // Fatal on a mismatch, since the loop below indexes one entry per round.
    ASSERT_EQ(notified.size(), static_cast<std::size_t>(rounds));
    for (int i = 1; i <= rounds; ++i)
        ASSERT_EQ(notified[static_cast<std::size_t>(i - 1)], Bytes(4, static_cast<std::uint8_t>(i % 200 + 1))) << i;
}

// A get between the module taking new data and its indication must not make
// that data look already known.
TEST(User_data, a_get_before_the_indication_does_not_swallow_the_change)
{
    Fixture f;
    f.receive({0, 0, 1, 2, 3, 4});
    f.module_copy = {5, 6, 7, 8};
    Bytes out;
    EXPECT_TRUE(f.user_data.get_user_data(out));
    EXPECT_EQ(out, (Bytes{5, 6, 7, 8}));
    f.receive({0, 0, 5, 6, 7, 8});
    EXPECT_EQ(f.notified, (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
}

} // namespace
} // namespace oz::udpnm
