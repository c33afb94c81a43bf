#pragma once

// The one logger of all health management code (healthd, libhealthcli,
// libhealthcb). It filters by a level of its own and writes "file/line text"
// to ara::log under the context "PH  ". One mutex serialises the level,
// the formatting and the write, so messages of all threads arrive whole.

#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "ara/log/common.h"

namespace ara::phm {

enum class LogLevel : std::uint8_t {
    kFatal = 0,
    kError = 1,
    kWarning = 2,
    kInfo = 3,
    kDebug = 4,
    kVerbose = 5,
};

namespace phm_log {

class PHM_Logger {
public:
    PHM_Logger();

    static PHM_Logger& get_instance();

    // Stores the level whether or not logging is registered; registers the
    // process with ara::log only when `enabled`.
    void initialise_logger(const std::string& application_description, bool enabled, LogLevel level,
                           ara::log::LogMode mode);

    void log_message(LogLevel level, const char* file, int line, const std::string& message);

    // The values are streamed only once the level has let the line pass:
    // a text that costs to make (a dump of a document) is handed over as an
    // object that makes it when streamed, never made before the call.
    template <typename... Values>
    void log(LogLevel level, const char* file, int line, const Values&... values)
    {
        std::lock_guard lock(m_mutex);
        if (level > m_level) {
            return;
        }
        std::ostringstream text;
        text << file << "/" << line << " ";
        (text << ... << values);
        log_to_dlt(level, text.str());
    }

    // Writes an already formatted text without filtering; callers hold the
    // mutex (log_message and log do).
    void log_to_dlt(LogLevel level, const std::string& text) const noexcept;

private:
    std::map<LogLevel, ara::log::LogLevel> m_levels;
    LogLevel m_level{LogLevel::kVerbose};
    std::mutex m_mutex;
};

} // namespace phm_log

phm_log::PHM_Logger& phm_logger();

} // namespace ara::phm
