/*
 * Enters the check repeatedly from one thread, then from two threads in turn, where the second
 * must abort the process unless NDEBUG is defined.
 */
#include <gtest/gtest.h>

#include <thread>

#include "nx/testing/skip.h"
#include "thread_affinity_check.h"

namespace {

using oz::com::Thread_affinity_check;

TEST(Thread_affinity_check_test, TheFirstThreadMayEnterAgainAndAgain)
{
    Thread_affinity_check check;
    std::thread worker([&check] {
        // The first call stores the worker's id as owner; the next two find that same id and pass.
        for (int call = 0; call < 3; ++call) {
            check.assert_on_owner_thread();
        }
    });
    worker.join();
}

TEST(Thread_affinity_check_test, AnotherThreadAbortsInDebugBuilds)
{
#ifdef NDEBUG
    NX_SKIP_BY_DESIGN("the check is compiled out with NDEBUG");
#else
    // The statement starts a thread, so the child process reruns the test binary instead of
    // carrying on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Thread_affinity_check check;
            check.assert_on_owner_thread();
            std::thread intruder([&check] { check.assert_on_owner_thread(); });
            intruder.join();
        },
        "other than the worker thread");
#endif
}

} // namespace
