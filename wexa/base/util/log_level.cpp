/*
 * Decides whether a message of a given level should be logged, from a process-wide override if one
 * was set and otherwise from the logger passed in. The per-level checks all go through IsEnabled,
 * which reads the static atomics that OverrideLogLevel writes, so checks take no mutex. No
 * function here lifts an override again.
 */
#include "wexa/util/log_level.h"

#include <cstdint>

#include "ara/log/logger.h"

namespace wexa::util {

std::atomic<bool> LogLevel::sIsLogLevelOverridden{false};
std::atomic<ara::log::LogLevel> LogLevel::sOverriddenLogLevel{ara::log::LogLevel::kOff};

void LogLevel::OverrideLogLevel(ara::log::LogLevel level) noexcept
{
    sIsLogLevelOverridden.store(true);
    sOverriddenLogLevel.store(level);
}

bool LogLevel::IsLogLevelOverridden() noexcept
{
    return sIsLogLevelOverridden.load();
}

ara::log::LogLevel LogLevel::GetOverriddenLogLevel() noexcept
{
    return sOverriddenLogLevel.load();
}

bool LogLevel::IsEnabled(ara::log::Logger& logger, ara::log::LogLevel level) noexcept
{
    // Once overridden, the logger is not asked at all. A level passes when its number is not above
    // the override's: kInfo lets kWarn through and stops kDebug.
    if (IsLogLevelOverridden()) {
        return static_cast<std::uint8_t>(GetOverriddenLogLevel()) >= static_cast<std::uint8_t>(level);
    }
    return logger.IsLogEnabled(level);
}

bool LogLevel::IsFatalEnabled(ara::log::Logger& logger) noexcept
{
    return IsEnabled(logger, ara::log::LogLevel::kFatal);
}

bool LogLevel::IsErrorEnabled(ara::log::Logger& logger) noexcept
{
    return IsEnabled(logger, ara::log::LogLevel::kError);
}

bool LogLevel::IsWarnEnabled(ara::log::Logger& logger) noexcept
{
    return IsEnabled(logger, ara::log::LogLevel::kWarn);
}

bool LogLevel::IsInfoEnabled(ara::log::Logger& logger) noexcept
{
    return IsEnabled(logger, ara::log::LogLevel::kInfo);
}

bool LogLevel::IsDebugEnabled(ara::log::Logger& logger) noexcept
{
    return IsEnabled(logger, ara::log::LogLevel::kDebug);
}

bool LogLevel::IsVerboseEnabled(ara::log::Logger& logger) noexcept
{
    return IsEnabled(logger, ara::log::LogLevel::kVerbose);
}

} // namespace wexa::util
