/*
 * Checks the pool size rule, the two pools behind the factory, and how its destructor copes with a
 * task that outlasts the stop limit and with a last release from inside a pool task. Tasks report
 * back through promises or a gate, and the test waits for their results with a limit, so a lost
 * task shows as a failure.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "nx/testing/gate.h"
#include "test_support.h"
#include "thread_pool_factory_impl.h"

namespace oz::com::runtime {
namespace {

struct Pool_size_case {
    unsigned hardware_concurrency;
    std::size_t threads;
};

void PrintTo(const Pool_size_case& c, std::ostream* os) { *os << c.hardware_concurrency << " cores"; }

class Thread_pool_size : public ::testing::TestWithParam<Pool_size_case> {};

TEST_P(Thread_pool_size, follows_the_core_count)
{
    EXPECT_EQ(thread_pool_size(GetParam().hardware_concurrency), GetParam().threads);
}

// The rows sit around both limits: 4 cores double to 8, the minimum, 5 give 10, 15 give 30, and 16
// reach the maximum of 32, where the largest unsigned count must end as well.
INSTANTIATE_TEST_SUITE_P(Table, Thread_pool_size,
                         ::testing::Values(Pool_size_case{0, 8}, Pool_size_case{1, 8}, Pool_size_case{2, 8},
                                           Pool_size_case{3, 8}, Pool_size_case{4, 8}, Pool_size_case{5, 10},
                                           Pool_size_case{8, 16}, Pool_size_case{15, 30}, Pool_size_case{16, 32},
                                           Pool_size_case{17, 32}, Pool_size_case{64, 32}, Pool_size_case{~0u, 32}));

TEST(Thread_pool_factory, gives_two_distinct_running_pools_of_the_given_size)
{
    Thread_pool_factory_impl factory(3);
    auto& consumer = factory.get_thread_pool(0);
    auto& provider = factory.get_thread_pool(1);
    EXPECT_NE(&consumer, &provider);
    EXPECT_EQ(consumer.num_threads(), 3u);
    EXPECT_EQ(provider.num_threads(), 3u);
    EXPECT_EQ(&factory.get_thread_pool(0), &consumer);

    std::promise<bool> ran;
    auto result = ran.get_future();
    // The task asks from inside the pool, which shows both that the threads run and that they
    // belong to this pool.
    provider.post([&ran, &provider] { ran.set_value(provider.running_in_this_thread()); });
    ASSERT_EQ(result.wait_for(test::default_timeout), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST(Thread_pool_factory, rejects_an_index_other_than_0_or_1)
{
    Thread_pool_factory_impl factory(1);
    // 2 is the first index past the pools and 255 the largest a uint8_t can carry.
    EXPECT_THROW(factory.get_thread_pool(2), std::out_of_range);
    EXPECT_THROW(factory.get_thread_pool(255), std::out_of_range);
}

// A task that does not return when the pools go (a callback that waits for
// the very thread tearing them down) holds that thread only up to the limit;
// the pools go once the task has returned.
TEST(Thread_pool_factory, teardown_waits_for_a_running_task_only_up_to_its_limit)
{
    auto held = std::make_shared<nx::testing::Gate>();
    auto factory = std::make_unique<Thread_pool_factory_impl>(2, std::chrono::milliseconds(100));
    factory->get_thread_pool(1).post([held] { held->pass(2 * test::default_timeout); });
    // The task must be running before the teardown starts: one still queued would be dropped, and
    // the limit would not be put to the test.
    ASSERT_TRUE(held->wait_held());
    // The destructor gets a thread of its own so that the test can time it; with a limit of 100 ms
    // it should return while the task still holds its pool thread.
    auto torn_down = std::async(std::launch::async, [&] { factory.reset(); });
    EXPECT_EQ(torn_down.wait_for(test::default_timeout), std::future_status::ready);
    held->open();
}

TEST(Thread_pool_factory, may_be_released_last_by_a_task_of_its_own_pool)
{
    auto factory = std::make_shared<Thread_pool_factory_impl>(2);
    // The task waits until the test has let go, so its reference is the last.
    std::promise<void> let_go;
    std::shared_future<void> gate = let_go.get_future().share();
    std::promise<void> released;
    auto done = released.get_future();
    factory->get_thread_pool(1).post([owner = factory, gate, &released]() mutable {
        gate.wait();
        // Runs the factory's destructor on a thread of pool 1, where it has to pass the pools to a
        // helper thread because a thread cannot join itself.
        owner.reset();
        released.set_value();
    });
    factory.reset();
    let_go.set_value();
    ASSERT_EQ(done.wait_for(test::default_timeout), std::future_status::ready);
}

} // namespace
} // namespace oz::com::runtime
