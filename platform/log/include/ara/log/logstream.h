#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "ara/log/common.h"

namespace ara::log {

class Logger;

// Collects one message; the message is emitted when the stream ends (or on
// Flush). A stream opened at a level its logger filters out costs nothing but
// the object itself.
class LogStream final {
public:
    LogStream(LogLevel level, const Logger& logger) noexcept;
    ~LogStream();

    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    LogStream(LogStream&& other) noexcept;
    LogStream& operator=(LogStream&&) = delete;

    // Emits what was collected so far as one message and starts a new one.
    void Flush() noexcept;

    LogStream& operator<<(bool value) noexcept;
    LogStream& operator<<(std::uint8_t value) noexcept;
    LogStream& operator<<(std::uint16_t value) noexcept;
    LogStream& operator<<(std::uint32_t value) noexcept;
    LogStream& operator<<(std::uint64_t value) noexcept;
    LogStream& operator<<(std::int8_t value) noexcept;
    LogStream& operator<<(std::int16_t value) noexcept;
    LogStream& operator<<(std::int32_t value) noexcept;
    LogStream& operator<<(std::int64_t value) noexcept;
    LogStream& operator<<(float value) noexcept;
    LogStream& operator<<(double value) noexcept;
    LogStream& operator<<(const char* value) noexcept;
    LogStream& operator<<(std::string_view value) noexcept;
    LogStream& operator<<(const std::string& value) noexcept;
    LogStream& operator<<(LogLevel value) noexcept;

    // Other integer spellings (long vs long long) map onto the fixed widths.
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) LogStream&
    operator<<(T value) noexcept
    {
        if constexpr (std::is_signed_v<T>) {
            return *this << static_cast<std::int64_t>(value);
        } else {
            return *this << static_cast<std::uint64_t>(value);
        }
    }
    LogStream& operator<<(char value) noexcept;

private:
    const Logger* m_logger;
    LogLevel m_level;
    bool m_enabled;
    std::string m_text;
};

} // namespace ara::log
