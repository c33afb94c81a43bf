// The pace of a log line a peer can cause at will: the first said at once,
// the next no earlier than a period later, the ones between counted.

#include "sfw/util/LogPace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using Wexa::Util::LogPace;
using namespace std::chrono_literals;

TEST(LogPace, SaysOneLineAPeriodAndCountsTheRest)
{
    LogPace pace(10s);
    const LogPace::Clock::time_point start{1000s};
    const struct Step {
        std::chrono::milliseconds at;
        bool said;
        std::uint64_t heldBack;  // told when said
    } steps[] = {
        {0ms, true, 0},       // the first at once
        {1ms, false, 0},
        {9999ms, false, 0},   // still within the period
        {10000ms, true, 2},   // a period after the last one said
        {10001ms, false, 0},
        {30000ms, true, 1},   // after a quiet time, at once
        {30001ms, false, 0},
    };
    for (const Step& step : steps) {
        std::uint64_t heldBack = 99;
        EXPECT_EQ(pace.admit(heldBack, start + step.at), step.said) << step.at.count();
        if (step.said) {
            EXPECT_EQ(heldBack, step.heldBack) << step.at.count();
        }
    }
    EXPECT_EQ(LogPace::heldBackText(0), "");
    EXPECT_EQ(LogPace::heldBackText(2), " (2 more like it held back)");
}

// Each kind of line of one owner keeps its own pace.
TEST(LogPace, KindsOfOneOwnerArePacedApart)
{
    Wexa::Util::LogPaces paces(10s);
    const LogPace::Clock::time_point start{1000s};
    std::uint64_t heldBack = 0;
    EXPECT_TRUE(paces.admit(1, heldBack, start));
    EXPECT_TRUE(paces.admit(2, heldBack, start + 1ms));
    EXPECT_FALSE(paces.admit(1, heldBack, start + 2ms));
    EXPECT_FALSE(paces.admit(2, heldBack, start + 3ms));
    EXPECT_FALSE(paces.admit(2, heldBack, start + 4ms));
    EXPECT_TRUE(paces.admit(2, heldBack, start + 10001ms));
    EXPECT_EQ(heldBack, 2u);
    EXPECT_TRUE(paces.admit(1, heldBack, start + 10001ms));
    EXPECT_EQ(heldBack, 1u);
}

}  // namespace
