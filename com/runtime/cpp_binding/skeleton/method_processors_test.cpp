#include "oz/com/cpp_binding/skeleton/method_processor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/static_thread_pool.h"
#include "nx/testing/wait.h"

namespace oz::com::cpp_binding::skeleton {
namespace {

using nx::testing::default_timeout;

// A door that tasks wait at until the test opens it.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool wait() const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, default_timeout, [&] { return m_open; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_open{false};
};

// Counts up and lets a test wait for a value.
class Counter {
public:
    void add()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_value;
        m_cv.notify_all();
    }
    bool wait_for(int value) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, default_timeout, [&] { return m_value >= value; });
    }
    int value() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    int m_value{0};
};

class Method_processors : public ::testing::Test {
protected:
    oz::com::static_thread_pool pool{4};
};

TEST_F(Method_processors, ModeSelectsProcessor)
{
    struct Case {
        std::uint8_t requested;
        Method_call_processing_mode expected;
    };
    const Case cases[] = {
        {0, Method_call_processing_mode::poll},
        {1, Method_call_processing_mode::event},
        {2, Method_call_processing_mode::event_single_thread},
        {3, Method_call_processing_mode::poll},
        {7, Method_call_processing_mode::poll},
        {255, Method_call_processing_mode::poll},
    };
    for (const auto& c : cases) {
        const auto processor = make_method_processor(static_cast<Method_call_processing_mode>(c.requested), pool);
        EXPECT_EQ(processor->mode(), c.expected) << "requested " << int(c.requested);
    }
}

TEST_F(Method_processors, NoopDropsTasks)
{
    detail::Noop_method_processor processor;
    std::atomic<bool> ran{false};
    processor.post([&] { ran = true; });
    processor.stop();
    pool.wait();
    EXPECT_FALSE(ran);
}

TEST_F(Method_processors, ParallelRunsTasksConcurrently)
{
    detail::Parallel_method_processor processor(pool);
    Counter started;
    Gate gate;
    for (int i = 0; i < 2; ++i) {
        processor.post([&] {
            started.add();
            gate.wait();
        });
    }
    // Both are running at once, or the second would never start.
    EXPECT_TRUE(started.wait_for(2));
    gate.open();
    processor.stop();
}

TEST_F(Method_processors, ParallelStopWaitsForRunningAndQueuedTasks)
{
    oz::com::static_thread_pool small_pool{3};
    detail::Parallel_method_processor processor(small_pool);
    Counter started;
    Counter finished;
    Gate gate;
    for (int i = 0; i < 5; ++i) {
        processor.post([&] {
            started.add();
            gate.wait();
            finished.add();
        });
    }
    ASSERT_TRUE(started.wait_for(3));
    auto stopped = std::async(std::launch::async, [&] { processor.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.open();
    ASSERT_EQ(stopped.wait_for(default_timeout), std::future_status::ready);
    EXPECT_EQ(finished.value(), 5);

    // A fresh view takes tasks after the stop.
    Counter after;
    processor.post([&] { after.add(); });
    EXPECT_TRUE(after.wait_for(1));
}

TEST_F(Method_processors, SequentialRunsOneAtATimeInPostingOrder)
{
    detail::Sequential_method_processor processor(pool);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    Counter done;
    for (int i = 0; i < 20; ++i) {
        processor.post([&, i] {
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
            done.add();
        });
    }
    ASSERT_TRUE(done.wait_for(20));
    EXPECT_FALSE(overlapped);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(order, expected);
}

TEST_F(Method_processors, SequentialStopRunsQueuedTasksBeforeReturning)
{
    detail::Sequential_method_processor processor(pool);
    Gate gate;
    Counter started;
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
        processor.post([&, i] {
            if (i == 0) {
                started.add();
                gate.wait();
            }
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
        });
    }
    ASSERT_TRUE(started.wait_for(1));
    auto stopped = std::async(std::launch::async, [&] { processor.stop(); });
    gate.open();
    ASSERT_EQ(stopped.wait_for(default_timeout), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

    Counter after;
    processor.post([&] { after.add(); });
    EXPECT_TRUE(after.wait_for(1));
}

// A task that stops its own processor (a handler stopping its own skeleton)
// must neither wait for itself nor pull the executor from under its feet.
TEST_F(Method_processors, StopFromOwnTaskDoesNotDeadlock)
{
    for (const auto mode : {Method_call_processing_mode::event, Method_call_processing_mode::event_single_thread}) {
        auto processor = make_method_processor(mode, pool);
        std::promise<void> stopped;
        processor->post([&] {
            processor->stop();
            stopped.set_value();
        });
        EXPECT_EQ(stopped.get_future().wait_for(default_timeout), std::future_status::ready) << int(mode);
        Counter after;
        processor->post([&] { after.add(); });
        EXPECT_TRUE(after.wait_for(1)) << int(mode);
        processor.reset();
    }
}

} // namespace
} // namespace oz::com::cpp_binding::skeleton
