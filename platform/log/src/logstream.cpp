/*
 * Collects the values of chained << calls into one text and hands it to the log manager when the
 * stream is flushed or destroyed. The constructor asks the logger once whether the level is
 * enabled, and that answer gates appending and flushing alike. write_line and write_words need no
 * stream: they test the level and emit at once. Exceptions from appending or emitting are
 * swallowed, so a failure costs log text and nothing else.
 */
#include "ara/log/logstream.h"

#include <charconv>

#include "ara/log/logger.h"
#include "log_manager.h"
#include "oz/plk/log/line.h"

namespace ara::log {
namespace {

// 64 bytes hold any number passed here: at most 20 characters for a 64-bit integer, 24 for a
// double in shortest round-trip form. A float stays a float: 0.1f gives "0.1", where widening it
// to double would give "0.10000000149011612".
template <typename T>
void append_number(std::string& text, T value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

} // namespace

// Keeps the logger's address, so the logger must outlive the stream. A level changed later does
// not affect a stream already made.
LogStream::LogStream(LogLevel level, const Logger& logger) noexcept
    : m_logger(&logger), m_level(level), m_enabled(logger.IsLogEnabled(level))
{}

LogStream::LogStream(LogStream&& other) noexcept
    : m_logger(other.m_logger), m_level(other.m_level), m_enabled(other.m_enabled), m_text(std::move(other.m_text))
{
    // The moved-from stream still runs its destructor; disabled, it flushes nothing, so only the
    // new owner emits the message.
    other.m_enabled = false;
}

LogStream::~LogStream() { Flush(); }

void LogStream::Flush() noexcept
{
    if (!m_enabled) {
        return;
    }
    try {
        oz::plk::log::Log_manager::instance().emit(*m_logger, m_level, m_text);
    } catch (...) {
        // Logging never throws into the caller.
    }
    // Reached after a failed emit too: that text is dropped, not retried, and the next << starts a
    // new message.
    m_text.clear();
}

} // namespace ara::log

namespace oz::plk::log {

namespace {

template <typename Text>
void emit_if_enabled(const ara::log::Logger& logger, ara::log::LogLevel level, const Text& text) noexcept
{
    if (!logger.IsLogEnabled(level)) {
        return;
    }
    try {
        Log_manager::instance().emit(logger, level, text);
    } catch (...) {
        // Logging never throws into the caller.
    }
}

} // namespace

void write_line(const ara::log::Logger& logger, ara::log::LogLevel level, std::string_view text) noexcept
{
    emit_if_enabled(logger, level, text);
}

void write_words(const ara::log::Logger& logger, ara::log::LogLevel level,
                 std::span<const std::string_view> words) noexcept
{
    emit_if_enabled(logger, level, Words{words});
}

} // namespace oz::plk::log

namespace ara::log {

// Holds the operator's return, so it must come last in the body. `expr` is not evaluated on a
// disabled stream; if it throws, for instance when memory runs out, the chain goes on without that
// value.
#define NX_LOG_APPEND(expr)                                                                                            \
    if (m_enabled) {                                                                                                   \
        try {                                                                                                          \
            expr;                                                                                                      \
        } catch (...) {}                                                                                               \
    }                                                                                                                  \
    return *this

LogStream& LogStream::operator<<(bool value) noexcept { NX_LOG_APPEND(m_text.append(value ? "true" : "false")); }
LogStream& LogStream::operator<<(std::uint8_t value) noexcept { NX_LOG_APPEND(append_number(m_text, unsigned{value})); }
LogStream& LogStream::operator<<(std::uint16_t value) noexcept { NX_LOG_APPEND(append_number(m_text, value)); }
LogStream& LogStream::operator<<(std::uint32_t value) noexcept { NX_LOG_APPEND(append_number(m_text, value)); }
LogStream& LogStream::operator<<(std::uint64_t value) noexcept { NX_LOG_APPEND(append_number(m_text, value)); }
LogStream& LogStream::operator<<(std::int8_t value) noexcept { NX_LOG_APPEND(append_number(m_text, int{value})); }
LogStream& LogStream::operator<<(std::int16_t value) noexcept { NX_LOG_APPEND(append_number(m_text, value)); }
LogStream& LogStream::operator<<(std::int32_t value) noexcept { NX_LOG_APPEND(append_number(m_text, value)); }
LogStream& LogStream::operator<<(std::int64_t value) noexcept { NX_LOG_APPEND(append_number(m_text, value)); }
LogStream& LogStream::operator<<(float value) noexcept { NX_LOG_APPEND(append_number(m_text, value)); }
LogStream& LogStream::operator<<(double value) noexcept { NX_LOG_APPEND(append_number(m_text, value)); }
// Appending a null pointer would be undefined behaviour, so it is replaced by a visible marker.
LogStream& LogStream::operator<<(const char* value) noexcept { NX_LOG_APPEND(m_text.append(value ? value : "(null)")); }
LogStream& LogStream::operator<<(std::string_view value) noexcept { NX_LOG_APPEND(m_text.append(value)); }
LogStream& LogStream::operator<<(const std::string& value) noexcept { NX_LOG_APPEND(m_text.append(value)); }
LogStream& LogStream::operator<<(char value) noexcept { NX_LOG_APPEND(m_text.push_back(value)); }
// Written as its number, not its name.
LogStream& LogStream::operator<<(LogLevel value) noexcept
{
    NX_LOG_APPEND(append_number(m_text, static_cast<unsigned>(value)));
}

#undef NX_LOG_APPEND

} // namespace ara::log
