#pragma once

// Numbers of healthd's manifests and configuration and of the health
// messages, converted the JSON library's way (integers keep their low bits, floating values are cut toward zero,
// booleans count as 0 and 1) but without its undefined behaviour: a floating
// value that no 64-bit integer holds (too large, infinite) is refused.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace ara::phm {

template <typename Integer>
Integer json_number(const nlohmann::json& value)
{
    static_assert(std::is_integral_v<Integer>);
    if (!value.is_number_float()) {
        return value.get<Integer>();
    }
    const double number = value.get<double>();
    // 2^63 and 2^64 are exact doubles.
    constexpr double two_63 = 9223372036854775808.0;
    constexpr double two_64 = 18446744073709551616.0;
    if (std::isfinite(number) && number >= -two_63 && number < two_63) {
        return static_cast<Integer>(static_cast<std::int64_t>(number));
    }
    if (std::isfinite(number) && number >= two_63 && number < two_64) {
        return static_cast<Integer>(static_cast<std::uint64_t>(number));
    }
    throw std::out_of_range("Number " + value.dump() + " is out of range");
}

} // namespace ara::phm
