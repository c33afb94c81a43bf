#include "wexa/util/log_level.h"

#include <gtest/gtest.h>

#include "ara/log/logger.h"
#include "ara/log/logging.h"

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

} // namespace wexa_log_level_test
