/*
 * Checks that Signal_rain makes a thread's poll fail with EINTR again and again, and that SIGUSR2
 * has its earlier handler back once the object is gone.
 */
#include "nx/testing/signal_rain.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "nx/testing/wait.h"

using namespace std::chrono_literals;

TEST(Signal_rain, every_blocking_call_of_the_thread_is_interrupted_and_the_disposition_comes_back)
{
    struct sigaction before {};
    ::sigaction(SIGUSR2, nullptr, &before);

    std::atomic<int> interrupted{0};
    std::atomic<bool> done{false};
    std::promise<pthread_t> started;
    std::thread sleeper([&] {
        started.set_value(::pthread_self());
        while (!done) {
            if (::poll(nullptr, 0, 200) < 0 && errno == EINTR) {
                ++interrupted;
            }
        }
    });
    {
        // Waits for the sleeper to publish its id; the thread is joined only after the rain ends,
        // so the id stays valid throughout.
        nx::testing::Signal_rain rain(started.get_future().get(), 5ms);
        EXPECT_TRUE(nx::testing::eventually([&] { return interrupted >= 3; }));
        done = true;
    }
    sleeper.join(); // its poll ends within 200 ms

    struct sigaction after {};
    ::sigaction(SIGUSR2, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}
