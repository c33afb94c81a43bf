#include "thread_handler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace thread_handler {
namespace {

using namespace std::chrono_literals;

TEST(Thread_handler, runs_joins_stops_and_updates)
{
    ThreadHandler handler;
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i) {
        handler.StartThread([&] { ++finished; });
    }
    EXPECT_TRUE(nx::testing::eventually([&] { return finished == 3; }));

    // Two long tasks that end when asked; updates reach them in id order.
    std::atomic<bool> stop_a{false};
    std::atomic<bool> stop_b{false};
    std::mutex order_mutex;
    std::vector<int> order;
    std::atomic<int> stops{0};
    handler.StartThread([&] { while (!stop_a) std::this_thread::sleep_for(1ms); },
                        [&] { ++stops; stop_a = true; },
                        [&] { std::lock_guard lock(order_mutex); order.push_back(1); });
    handler.StartThread([&] { while (!stop_b) std::this_thread::sleep_for(1ms); },
                        [&] { ++stops; stop_b = true; },
                        [&] { std::lock_guard lock(order_mutex); order.push_back(2); });
    handler.StartThread([] {}, {}, {}); // no callbacks: skipped
    handler.UpdateThreads();
    {
        std::lock_guard lock(order_mutex);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
    }
    handler.Stop();
    EXPECT_EQ(stops, 2);
    EXPECT_TRUE(stop_a && stop_b);

    bool ran = false;
    handler.StartThread([&] { ran = true; });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran);
}

// Starts from several threads while workers end and the cleaner joins them,
// updates among them, and a Stop that meets starts in progress: once Stop
// returned, every task that began has ended (the long ones through their
// stop callback), later starts run nothing, and the handler goes at once.
TEST(Thread_handler, starts_updates_and_a_stop_from_several_threads_meet)
{
    auto handler = std::make_unique<ThreadHandler>();
    const int rounds = nx::testing::rounds(200, 2000);
    std::atomic<int> began{0};
    std::atomic<int> ended{0};
    std::atomic<int> updates{0};
    std::atomic<int> submitted{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> after_stop{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < rounds; ++i) {
                    auto stop = std::make_shared<std::atomic<bool>>(false);
                    const bool long_task = i % 7 == 0;
                    handler->StartThread(
                        [&, stop, long_task] {
                            after_stop += stopped ? 1 : 0;
                            ++began;
                            while (long_task && !*stop) {
                                std::this_thread::sleep_for(1ms);
                            }
                            ++ended;
                        },
                        [stop] { *stop = true; }, [&] { ++updates; });
                    ++submitted;
                }
            });
        }
        threads.emplace_back([&] {
            while (submitted < 3 * rounds) {
                handler->UpdateThreads();
            }
        });
        // The stop comes while the starters are still at it.
        ASSERT_TRUE(nx::testing::eventually([&] { return submitted >= rounds; }));
        handler->Stop();
        stopped = true;
        EXPECT_EQ(began.load(), ended.load());
    }
    EXPECT_EQ(after_stop, 0);
    EXPECT_GT(updates, 0);
    EXPECT_GE(began, rounds);
    handler.reset();
}

// A handler destroyed from inside one of its own tasks: its stop still asks
// the other tasks to end and waits for them, but not for the task it runs
// on, whose thread ends once that task returns. In a run of its own, since
// a stop that waits for itself never returns.
TEST(Thread_handler, a_stop_from_inside_its_own_task_waits_for_the_others_only)
{
    const std::string problem = nx::testing::run_in_fresh_process([]() -> std::string {
        auto handler = std::make_unique<ThreadHandler>();
        std::atomic<bool> asked_to_stop{false};
        std::atomic<bool> other_ended{false};
        std::atomic<bool> destroyed{false};
        std::atomic<bool> other_ended_first{false};
        std::atomic<pid_t> own{0};
        nx::testing::Gate started; // the starting thread has left the handler
        handler->StartThread(
            [&] {
                while (!asked_to_stop) {
                    std::this_thread::sleep_for(1ms);
                }
                other_ended = true;
            },
            [&] { asked_to_stop = true; });
        handler->StartThread([&] {
            started.pass();
            own = static_cast<pid_t>(::gettid());
            handler.reset();
            other_ended_first = other_ended.load();
            destroyed = true;
        });
        started.open();
        if (!nx::testing::eventually([&] { return destroyed.load(); })) {
            return "the stop from inside its own task did not return";
        }
        if (!other_ended_first) {
            return "the stop returned before the other task had ended";
        }
        const std::string task = "/proc/self/task/" + std::to_string(own.load());
        if (!nx::testing::eventually([&] { return !std::filesystem::exists(task); })) {
            return "the thread of the task that stopped its handler did not end";
        }
        return "";
    }, std::chrono::seconds(60));
    EXPECT_EQ(problem, "");
}

TEST(Thread_handler, stop_without_threads_returns_at_once)
{
    ThreadHandler handler;
    handler.Stop();
    EXPECT_NE(ThreadHandler::Instance(), nullptr);
    EXPECT_EQ(ThreadHandler::Instance(), ThreadHandler::Instance());
}

} // namespace
} // namespace thread_handler
