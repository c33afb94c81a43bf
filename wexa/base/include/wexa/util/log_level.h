#pragma once

#include <atomic>

#include "ara/log/common.h"

namespace ara::log {
class Logger;
}

namespace wexa::util {

// A process-wide override of the level that the web-service libraries test
// before they build a log message. Nothing in the platform sets it; it is
// there for applications that want the web-service layer louder or quieter
// than its log context. Once set it stays in force; a later call replaces
// the level.
class LogLevel {
public:
    static void OverrideLogLevel(ara::log::LogLevel level) noexcept;
    static bool IsLogLevelOverridden() noexcept;
    static ara::log::LogLevel GetOverriddenLogLevel() noexcept;

    static bool IsFatalEnabled(ara::log::Logger& logger) noexcept;
    static bool IsErrorEnabled(ara::log::Logger& logger) noexcept;
    static bool IsWarnEnabled(ara::log::Logger& logger) noexcept;
    static bool IsInfoEnabled(ara::log::Logger& logger) noexcept;
    static bool IsDebugEnabled(ara::log::Logger& logger) noexcept;
    static bool IsVerboseEnabled(ara::log::Logger& logger) noexcept;

private:
    static bool IsEnabled(ara::log::Logger& logger, ara::log::LogLevel level) noexcept;

    // Two separate one-byte atomics: the flag is stored before the level, so
    // a check racing the first override may see it with the level still off
    // and answer false once, which is harmless for a log guard.
    static std::atomic<bool> sIsLogLevelOverridden;
    static std::atomic<ara::log::LogLevel> sOverriddenLogLevel;
};

} // namespace wexa::util
