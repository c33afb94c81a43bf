#pragma once

#include <cstdint>

namespace ara::log {

// Numbering fixed by the platform log API: callers store and compare these
// values as plain bytes.
enum class LogLevel : std::uint8_t {
    kOff = 0,
    kFatal = 1,
    kError = 2,
    kWarn = 3,
    kInfo = 4,
    kDebug = 5,
    kVerbose = 6,
};

// Bit set of sinks.
enum class LogMode : std::uint8_t {
    kRemote = 0x01,
    kFile = 0x02,
    kConsole = 0x04,
};

constexpr LogMode operator|(LogMode a, LogMode b) noexcept
{
    return static_cast<LogMode>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

constexpr std::uint8_t operator&(LogMode a, LogMode b) noexcept
{
    return static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b);
}

} // namespace ara::log
