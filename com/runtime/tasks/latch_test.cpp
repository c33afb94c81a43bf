#include "oz/com/latch.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

#include "test_support.h"

namespace oz::com {
namespace {

// Whether wait() returns within `timeout`, asked from another thread so a
// latch that stays shut cannot hang the test. A shut latch is opened
// afterwards so that the waiter (and the latch's destructor) can finish.
bool opens(latch& l, std::int64_t amount_to_open, std::chrono::milliseconds timeout)
{
    test::Gate woke;
    std::thread waiter([&] {
        l.wait();
        woke.open();
    });
    const bool opened = woke.wait_for(timeout);
    if (!opened) {
        l.count_down(amount_to_open);
    }
    waiter.join();
    return opened;
}

struct Count_case {
    const char* name;
    std::int64_t initial;
    std::vector<std::int64_t> steps;
    bool released;
};

void PrintTo(const Count_case& c, std::ostream* out) { *out << c.name; }

class Latch_counts : public ::testing::TestWithParam<Count_case> {};

TEST_P(Latch_counts, releases_exactly_when_the_count_is_used_up)
{
    const auto& c = GetParam();
    latch l(c.initial);
    for (auto step : c.steps) {
        l.count_down(step);
    }
    const auto timeout = c.released ? std::chrono::duration_cast<std::chrono::milliseconds>(test::default_timeout)
                                    : std::chrono::duration_cast<std::chrono::milliseconds>(test::short_watch);
    EXPECT_EQ(opens(l, c.initial, timeout), c.released);
}

INSTANTIATE_TEST_SUITE_P(Table, Latch_counts,
                         ::testing::Values(Count_case{"two_by_one_twice", 2, {1, 1}, true},
                                           Count_case{"two_by_one_once", 2, {1}, false},
                                           Count_case{"two_at_once", 2, {2}, true},
                                           Count_case{"further_steps_after_zero", 1, {1, 1, 1}, true},
                                           Count_case{"past_zero_in_one_step", 2, {3}, true},
                                           Count_case{"zero_count", 0, {}, true}, Count_case{"no_steps", 3, {}, false}),
                         [](const ::testing::TestParamInfo<Count_case>& info) { return std::string(info.param.name); });

TEST(Latch, releases_every_waiter_and_its_destructor_returns)
{
    auto l = std::make_unique<latch>(2);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            l->wait();
            ++woken;
        });
    }
    std::thread counter([&] {
        l->count_down(1);
        l->count_down(1);
    });
    counter.join();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), 3);
    l.reset();
}

TEST(Latch, destructor_blocks_until_released)
{
    auto* l = new latch(1);
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        delete l;
        destroyed = true;
    });
    std::this_thread::sleep_for(test::short_watch);
    EXPECT_FALSE(destroyed.load());
    // Counting down while the destructor waits is the use the latch has to
    // survive: the destructor may only free it once count_down is done.
    l->count_down(1);
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
}

} // namespace
} // namespace oz::com
