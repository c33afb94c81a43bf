// The throttle of repeatable failure lines: once a second per text, the
// held-back count carried by the next line, and a bounded table of texts.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "nx/testing/log_capture.h"
#include "service/log_throttle.h"

namespace {

using ara::ucm::service::Log_throttle;
using namespace std::chrono_literals;

TEST(Ucm_log_throttle, OneLineASecondPerTextWithTheHeldBackCount)
{
    Log_throttle throttle;
    const auto start = Log_throttle::Clock::time_point{} + 1h;
    struct Step {
        std::chrono::milliseconds at;
        const char* text;
        std::optional<std::uint64_t> admitted;
    };
    const Step steps[] = {
        {0ms, "a", 0},       {10ms, "a", std::nullopt}, {20ms, "b", 0}, {999ms, "a", std::nullopt},
        {1000ms, "a", 2},    {1500ms, "b", 0},          {1600ms, "b", std::nullopt},
        {5000ms, "a", 0},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(throttle.admit(step.text, start + step.at), step.admitted) << step.text << " at " << step.at.count();
    }

    // Past 64 texts seen within a second, a new one is written each time.
    for (int i = 0; i < 64; ++i) {
        throttle.admit("text " + std::to_string(i), start + 6s);
    }
    EXPECT_EQ(throttle.admit("one more", start + 6s), 0U);
    EXPECT_EQ(throttle.admit("one more", start + 6s), 0U);
    EXPECT_EQ(throttle.admit("text 3", start + 6s), std::nullopt);
    // Once they are a second old they make room.
    EXPECT_EQ(throttle.admit("one more", start + 7s), 0U);
    EXPECT_EQ(throttle.admit("one more", start + 7s), std::nullopt);
}

TEST(Ucm_log_throttle, FailuresAreWrittenThroughIt)
{
    nx::testing::Log_capture log;
    Log_throttle throttle;
    for (int i = 0; i < 1000; ++i) {
        ara::ucm::service::log_failure(throttle, "Ucm_service::Close: error Invalid session ID");
    }
    EXPECT_EQ(log.count("Ucm_service::Close: error Invalid session ID"), 1U);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Ucm_service::Close: error Invalid session ID"));
}

} // namespace
