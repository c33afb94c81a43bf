#include "wexa/util/log_level.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "nx/testing/fresh_process.h"

namespace wexa_log_level_test {

using ara::log::LogLevel;
using Check = bool (*)(ara::log::Logger&) noexcept;

struct LevelCheck {
    Check check;
    LogLevel level;
};

const LevelCheck kLevelChecks[] = {
    {&wexa::util::LogLevel::IsFatalEnabled, LogLevel::kFatal},
    {&wexa::util::LogLevel::IsErrorEnabled, LogLevel::kError},
    {&wexa::util::LogLevel::IsWarnEnabled, LogLevel::kWarn},
    {&wexa::util::LogLevel::IsInfoEnabled, LogLevel::kInfo},
    {&wexa::util::LogLevel::IsDebugEnabled, LogLevel::kDebug},
    {&wexa::util::LogLevel::IsVerboseEnabled, LogLevel::kVerbose},
};

// The override is process-wide and never lifted, so the whole life of it is
// one case: first the logger decides, then the override alone.
TEST(LogLevelOverride, LoggerDecidesUntilOverriddenThenOnlyTheOverride)
{
    auto& logger = ara::log::CreateLogger("WXLL", "log level check", LogLevel::kWarn);
    ASSERT_FALSE(wexa::util::LogLevel::IsLogLevelOverridden());
    for (const auto& c : kLevelChecks) {
        EXPECT_EQ(c.check(logger), logger.IsLogEnabled(c.level)) << static_cast<int>(c.level);
    }

    // Verbose last: later cases of this program see every level.
    for (auto over : {LogLevel::kOff, LogLevel::kWarn, LogLevel::kInfo, LogLevel::kVerbose}) {
        wexa::util::LogLevel::OverrideLogLevel(over);
        EXPECT_TRUE(wexa::util::LogLevel::IsLogLevelOverridden());
        EXPECT_EQ(wexa::util::LogLevel::GetOverriddenLogLevel(), over);
        for (const auto& c : kLevelChecks) {
            EXPECT_EQ(c.check(logger), static_cast<int>(c.level) <= static_cast<int>(over))
                << "override " << static_cast<int>(over) << " check " << static_cast<int>(c.level);
        }
    }
}

// Checks on four threads while a fifth overrides the level again and again,
// in a fresh process (the override is never lifted): no check waits or
// tears, and once the last override has returned every thread's checks
// follow it.
TEST(LogLevelOverride, ChecksOnSeveralThreadsMeetTheOverrides)
{
    const std::string problem = nx::testing::run_in_fresh_process([] {
        auto& logger = ara::log::CreateLogger("WXLT", "log level threads", LogLevel::kWarn);
        std::atomic<bool> overriding{true};
        std::atomic<int> settled_wrong{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                while (overriding.load()) {
                    for (const auto& c : kLevelChecks) {
                        (void)c.check(logger);
                    }
                }
                // The last override is kInfo.
                for (const auto& c : kLevelChecks) {
                    if (c.check(logger) != (static_cast<int>(c.level) <= static_cast<int>(LogLevel::kInfo))) {
                        ++settled_wrong;
                    }
                }
            });
        }
        for (int i = 0; i < 2000; ++i) {
            wexa::util::LogLevel::OverrideLogLevel(i % 2 == 0 ? LogLevel::kOff : LogLevel::kVerbose);
        }
        wexa::util::LogLevel::OverrideLogLevel(LogLevel::kInfo);
        overriding.store(false);
        for (auto& reader : readers) {
            reader.join();
        }
        return settled_wrong.load() == 0 ? std::string() : std::to_string(settled_wrong.load()) + " checks missed the last override";
    });
    EXPECT_EQ(problem, "");
}

} // namespace wexa_log_level_test
