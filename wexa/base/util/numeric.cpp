#include "wexa/util/numeric.h"

#include <cerrno>
#include <locale>
#include <sstream>
#include <system_error>

namespace wexa::util {
namespace {

// Cuts the zeros after the last significant digit of the fraction, keeping
// one after a bare point. Texts without a point (integers, nan, inf) and
// texts in exponent notation (whose trailing zeros belong to the exponent)
// stay as they are.
std::string TrimFraction(std::string text)
{
    const auto point = text.find('.');
    if (point == std::string::npos || text.find_first_of("eE") != std::string::npos) {
        return text;
    }
    auto last = text.find_last_not_of('0');
    // A text ending in its point ("5.") keeps the point and gains one zero.
    if (last == point) {
        text.resize(point + 1);
        text.push_back('0');
        return text;
    }
    text.resize(last + 1);
    return text;
}

} // namespace

template <>
long double StringToNumeric<long double>(const std::string& text, NumericSystem base)
{
    std::istringstream in(text);
    in.imbue(std::locale());
    switch (base) {
    case NumericSystem::kHexadecimal: in >> std::hex; break;
    case NumericSystem::kOctal: in >> std::oct; break;
    default: in >> std::dec; break;
    }
    long double value = 0;
    in >> value;
    if (in.fail() || in.bad()) {
        throw std::system_error(std::make_error_code(std::errc::result_out_of_range),
                                "Failed to convert string '" + text + "'");
    }
    return value;
}

template <>
std::string RealToString<std::string>(const std::string& value)
{
    try {
        (void)StringToNumeric<long double>(value, NumericSystem::kDecimal);
    } catch (...) {
        return value;
    }
    return TrimFraction(value);
}

template <>
std::string RealToString<long double>(const long double& value)
{
    return TrimFraction(std::to_string(value));
}

} // namespace wexa::util
