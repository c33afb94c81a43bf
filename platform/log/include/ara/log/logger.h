#pragma once

#include <atomic>
#include <string>

#include "ara/log/common.h"
#include "ara/log/logstream.h"

namespace ara::log {

// A log context: a context id (up to four characters on the wire), a
// description and its own level threshold. Obtained from CreateLogger; lives
// until the process ends.
class Logger {
public:
    Logger(std::string context_id, std::string description, LogLevel level, bool level_is_own);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    LogStream LogFatal() const noexcept { return LogStream(LogLevel::kFatal, *this); }
    LogStream LogError() const noexcept { return LogStream(LogLevel::kError, *this); }
    LogStream LogWarn() const noexcept { return LogStream(LogLevel::kWarn, *this); }
    LogStream LogInfo() const noexcept { return LogStream(LogLevel::kInfo, *this); }
    LogStream LogDebug() const noexcept { return LogStream(LogLevel::kDebug, *this); }
    LogStream LogVerbose() const noexcept { return LogStream(LogLevel::kVerbose, *this); }

    bool IsLogEnabled(LogLevel level) const noexcept;

    const std::string& ContextId() const noexcept { return m_context_id; }
    const std::string& Description() const noexcept { return m_description; }
    LogLevel Level() const noexcept { return m_level.load(std::memory_order_relaxed); }
    void SetLevel(LogLevel level) noexcept
    {
        m_level_is_own = true;
        m_level.store(level, std::memory_order_relaxed);
    }
    // A context created without its own level follows the application default.
    void follow_default_level(LogLevel level) noexcept
    {
        if (!m_level_is_own) {
            m_level.store(level, std::memory_order_relaxed);
        }
    }

    // Opaque handle of the remote sink's context; owned by the sink.
    void* remote_context() const noexcept { return m_remote_context; }
    void set_remote_context(void* context) noexcept { m_remote_context = context; }

private:
    std::string m_context_id;
    std::string m_description;
    std::atomic<LogLevel> m_level;
    bool m_level_is_own = false;
    void* m_remote_context = nullptr;
};

} // namespace ara::log
