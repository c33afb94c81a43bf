#include "oz/com/deadline_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

namespace oz::com {
namespace {

TEST(Deadline_guard, deadline_zero_reports_every_scope)
{
    int calls = 0;
    for (int i = 0; i < 3; ++i) {
        Deadline_guard guard(0, [&](unsigned long) { ++calls; });
    }
    EXPECT_EQ(calls, 3);
}

TEST(Deadline_guard, reports_elapsed_milliseconds_of_an_overlong_scope)
{
    std::optional<unsigned long> reported;
    {
        Deadline_guard guard(20, [&](unsigned long elapsed) { reported = elapsed; });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(reported.has_value());
    EXPECT_GE(*reported, 30UL);
}

TEST(Deadline_guard, stays_silent_within_the_deadline)
{
    bool called = false;
    {
        // An hour: no CI machine is that slow.
        Deadline_guard guard(3'600'000, [&](unsigned long) { called = true; });
    }
    EXPECT_FALSE(called);
}

TEST(Deadline_guard, tolerates_missing_or_throwing_callback)
{
    EXPECT_NO_THROW({ Deadline_guard guard(0, nullptr); });
    bool called = false;
    EXPECT_NO_THROW({
        Deadline_guard guard(0, [&](unsigned long) {
            called = true;
            throw std::runtime_error("report failed");
        });
    });
    EXPECT_TRUE(called);
}

} // namespace
} // namespace oz::com
