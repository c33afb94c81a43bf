#pragma once

// The logging handle of every REST component. All handles of a process write
// through one ara::log logger (context "RS"); each prefixes its messages with
// its own instance id "[<name>~<n>]", n counting the handles made with that
// name in the process, so the lines of several servers or clients can be
// told apart.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "ara/log/common.h"
#include "ara/log/logger.h"
#include "ara/log/logstream.h"

namespace ara::rest::util {

// Six switches that decide the levels once `in_force` is set; until then
// each test asks ara::log.
struct LogLevel {
    bool fatal = false;
    bool error = false;
    bool warn = false;
    bool info = false;
    bool debug = false;
    bool verbose = false;
    bool in_force = false;

    bool IsFatal() const;
    bool IsError() const;
    bool IsWarn() const;
    bool IsInfo() const;
    bool IsDebug() const;
    bool IsVerbose() const;
};

class Logger {
public:
    explicit Logger(const std::string& name);
    // The same for a tag written in the code, without a string made for it.
    explicit Logger(const char* name);
    Logger(Logger&& other) noexcept = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    Logger& operator=(Logger&&) = delete;

    // The shared logger, made on the first call; lives until the process ends.
    static ara::log::Logger& GetDltLoggerInstance();
    // "[<name>~<n>]" for the next handle of `name` (n from 0, never reused).
    static std::string GetInstanceIndex(const std::string& name);

    std::string GetInstanceId() const;

    // These always hand the record to ara::log, which filters by its own
    // configuration; code that relies on the override tests the level first.
    ara::log::LogStream LogFatal() const { return open(ara::log::LogLevel::kFatal); }
    ara::log::LogStream LogError() const { return open(ara::log::LogLevel::kError); }
    ara::log::LogStream LogWarn() const { return open(ara::log::LogLevel::kWarn); }
    ara::log::LogStream LogInfo() const { return open(ara::log::LogLevel::kInfo); }
    ara::log::LogStream LogDebug() const { return open(ara::log::LogLevel::kDebug); }
    ara::log::LogStream LogVerbose() const { return open(ara::log::LogLevel::kVerbose); }

    bool IsFatalEnabled() const { return enabled(ara::log::LogLevel::kFatal); }
    bool IsErrorEnabled() const { return enabled(ara::log::LogLevel::kError); }
    bool IsWarnEnabled() const { return enabled(ara::log::LogLevel::kWarn); }
    bool IsInfoEnabled() const { return enabled(ara::log::LogLevel::kInfo); }
    bool IsDebugEnabled() const { return enabled(ara::log::LogLevel::kDebug); }
    bool IsVerboseEnabled() const { return enabled(ara::log::LogLevel::kVerbose); }
    // Whether a line of the Log* streams at `level` is kept by ara::log:
    // lines written per request test it first, so that a dropped one costs
    // no stream at all. The override does not count here, as it does not
    // for the streams.
    bool Keeps(ara::log::LogLevel level) const { return kept_by(m_logger, level); }

    // From now on the level tests of every handle answer by `level` instead
    // of ara::log (off disables all, verbose enables all). There is no undo.
    static void OverrideLogLevel(ara::log::LogLevel level);
    static bool IsLogLevelOverridden();
    static ara::log::LogLevel GetOverriddenLogLevel();

private:
    ara::log::LogStream open(ara::log::LogLevel level) const;
    // Inline: the server tests a few levels per request.
    bool enabled(ara::log::LogLevel level) const
    {
        if (sIsLogLevelOverridden.load()) {
            return static_cast<int>(sOverriddenLogLevel.load()) >= static_cast<int>(level);
        }
        return kept_by(m_logger, level);
    }
    // ara::log's own test (Logger::IsLogEnabled), inline: its level is an
    // inline read, the call around it cost more than the test.
    static bool kept_by(const ara::log::Logger& logger, ara::log::LogLevel level)
    {
        return level != ara::log::LogLevel::kOff && static_cast<int>(level) <= static_cast<int>(logger.Level());
    }

    static std::atomic<bool> sIsLogLevelOverridden;
    static std::atomic<ara::log::LogLevel> sOverriddenLogLevel;
    // The tag's entry in the process's counter table and the next number.
    static std::pair<const std::string*, std::uint64_t> Count(std::string_view name);

    // The instance id is written out only when a line or the id is asked
    // for: most handles (one per request) never log. The tag is the
    // counter table's key, which lives as long as the process.
    const std::string* m_tag;
    std::uint64_t m_number;
    ara::log::Logger& m_logger;
};

} // namespace ara::rest::util
