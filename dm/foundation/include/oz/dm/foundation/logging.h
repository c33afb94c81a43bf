#pragma once

// Every line the diagnostic manager logs has one shape: the message, the
// bare name of the logging function, the base name of its source file and
// the line, separated by single blanks and followed by one blank. All lines
// go to one process-wide logger (context "DM") that main sets up first.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "ara/log/common.h"
#include "ara/log/logger.h"

namespace oz::dm::foundation {

// InitLogging for application "DIAG" and the default logger, context "DM".
// Called once by main before any other part of the daemon exists.
void init_logging();

// The process-wide default logger. Made on first use when main has not set
// it up (tests), so a log line never meets a null logger.
ara::log::Logger& default_logger();

// The part of `path` after its last slash or, without one, its last
// backslash, as a pointer into it.
constexpr const char* base_name_in(const char* path)
{
    const char* slash = nullptr;
    const char* backslash = nullptr;
    for (const char* at = path; *at != '\0'; ++at) {
        if (*at == '/') {
            slash = at;
        } else if (*at == '\\') {
            backslash = at;
        }
    }
    return slash != nullptr ? slash + 1 : backslash != nullptr ? backslash + 1 : path;
}

// The same, worked out where a macro is compiled.
consteval const char* file_base_name(const char* path) { return base_name_in(path); }
consteval std::string_view file_base_name_view(const char* path) { return base_name_in(path); }

std::string source_file_name(const char* path);
std::string format_log_message(const std::string& message, const char* function, const std::string& file,
                               unsigned line);

void log_fatal(const ara::log::Logger& logger, const std::string& line);
void log_error(const ara::log::Logger& logger, const std::string& line);
void log_warn(const ara::log::Logger& logger, const std::string& line);
void log_info(const ara::log::Logger& logger, const std::string& line);
void log_debug(const ara::log::Logger& logger, const std::string& line);

// A message of a few parts composed on the stack, for the lines a request
// writes on its way: text pieces, and integers in decimal as std::to_string
// writes them. The same text as the parts joined with `+`, without a string
// allocated and grown per part. A text longer than the room is kept whole in
// a string of its own.
class Log_text {
public:
    template <typename... Parts>
    explicit Log_text(const Parts&... parts)
    {
        (add(parts), ...);
    }
    Log_text(const Log_text&) = delete;
    Log_text& operator=(const Log_text&) = delete;

    operator std::string_view() const { return m_long.empty() ? std::string_view(m_room, m_size) : m_long; }

private:
    void add(std::string_view part)
    {
        if (m_long.empty() && m_size + part.size() <= sizeof m_room) {
            part.copy(m_room + m_size, part.size());
            m_size += part.size();
            return;
        }
        if (m_long.empty()) {
            m_long.assign(m_room, m_size);
        }
        m_long += part;
    }
    template <std::integral Number>
        requires(!std::same_as<Number, bool> && !std::same_as<Number, char>)
    void add(Number number)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }

    char m_room[160];
    std::size_t m_size = 0;
    std::string m_long;
};

// Writes the line of `message` composed at the place of the macro, with its
// trailing blank, at `level`: the same text as the helpers above give. When
// the default logger does not take the level nothing of it is composed, not
// even the message.
void write_composed(ara::log::LogLevel level, const ara::log::Logger& logger, std::string_view message,
                    std::string_view function, std::string_view file, unsigned line);

// The same for a message known to hold no NUL byte.
void write_composed_without_nul(ara::log::LogLevel level, const ara::log::Logger& logger, std::string_view message,
                                std::string_view function, std::string_view file, unsigned line);

// A message given as characters ends at its first NUL byte, as its length
// is measured up to there: no need to look for one again.
template <std::size_t Size>
void write_composed(ara::log::LogLevel level, const ara::log::Logger& logger, const char (&message)[Size],
                    std::string_view function, std::string_view file, unsigned line)
{
    write_composed_without_nul(level, logger, std::string_view(message), function, file, line);
}


} // namespace oz::dm::foundation

// The composed line of `message` at the place of the macro.
#define OZ_DM_LINE(message)                                                                                            \
    ::oz::dm::foundation::format_log_message((message), __func__, ::oz::dm::foundation::source_file_name(__FILE__),    \
                                             static_cast<unsigned>(__LINE__))
#define OZ_DM_LOG_AT(level, message)                                                                                   \
    do {                                                                                                               \
        const ::ara::log::Logger& oz_dm_logger_ = ::oz::dm::foundation::default_logger();                             \
        if (oz_dm_logger_.IsLogEnabled(level)) {                                                                       \
            ::oz::dm::foundation::write_composed((level), oz_dm_logger_, (message), ::std::string_view(__func__),      \
                                                 ::oz::dm::foundation::file_base_name_view(__FILE__),                  \
                                                 static_cast<unsigned>(__LINE__));                                     \
        }                                                                                                              \
    } while (false)
#define OZ_DM_LOG_FATAL(message) OZ_DM_LOG_AT(::ara::log::LogLevel::kFatal, message)
#define OZ_DM_LOG_ERROR(message) OZ_DM_LOG_AT(::ara::log::LogLevel::kError, message)
#define OZ_DM_LOG_WARN(message) OZ_DM_LOG_AT(::ara::log::LogLevel::kWarn, message)
#define OZ_DM_LOG_INFO(message) OZ_DM_LOG_AT(::ara::log::LogLevel::kInfo, message)
#define OZ_DM_LOG_DEBUG(message) OZ_DM_LOG_AT(::ara::log::LogLevel::kDebug, message)
