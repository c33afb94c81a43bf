/*
 * Wraps the number in a type of its own, so that overload resolution picks the padded form over
 * the stream's integer overloads.
 */
#pragma once

// A 64-bit value written in hexadecimal: "0x" and 16 lower-case digits
// (`stream << ara::log::HexFormat(value)`).

#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

#include "ara/log/logstream.h"

namespace ara::log {

struct LogHex64 {
    std::uint64_t value;
};

constexpr LogHex64 HexFormat(std::uint64_t value) noexcept { return LogHex64{value}; }

inline LogStream& operator<<(LogStream& stream, const LogHex64& hex) noexcept
{
    char text[18] = {'0', 'x', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, hex.value, 16);
    const auto length = result.ptr - digits;
    // Right-aligns the digits over the zeros: 0xab gives two, which land in text[16] and text[17].
    for (std::ptrdiff_t i = 0; i < length; ++i) {
        text[18 - length + i] = digits[i];
    }
    // The length is passed because `text` has no terminating null.
    return stream << std::string_view(text, sizeof text);
}

inline LogStream&& operator<<(LogStream&& stream, const LogHex64& hex) noexcept
{
    stream << hex;
    return std::move(stream);
}

} // namespace ara::log
