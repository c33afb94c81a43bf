#pragma once

// Numbers from texts and real numbers as canonical texts, for the
// web-service layer's query filters: the text 2.50 and the number 2.5 must
// compare equal.

#include <cstdint>
#include <string>

namespace wexa::util {

enum class NumericSystem : std::uint16_t {
    kDecimal = 0,
    kHexadecimal = 1,
    kOctal = 2,
};

// Reads one number in the given base with formatted stream extraction
// (leading white space skipped, reading stops at the first character that
// cannot continue the number). std::system_error (generic ERANGE) "Failed to
// convert string '<text>'" when no number can be read or it is out of range.
// Provided for long double, whose extraction knows decimal notation only.
template <typename T>
T StringToNumeric(const std::string& text, NumericSystem base);

template <>
long double StringToNumeric<long double>(const std::string& text, NumericSystem base);

// Fixed notation without superfluous trailing zeros of the fraction, one
// zero kept after a bare point: 2.50 -> 2.5, 3 (a real) -> 3.0. A text that
// is no number comes back as it is.
template <typename T>
std::string RealToString(const T& value);

template <>
std::string RealToString<std::string>(const std::string& value);
template <>
std::string RealToString<long double>(const long double& value);

} // namespace wexa::util
