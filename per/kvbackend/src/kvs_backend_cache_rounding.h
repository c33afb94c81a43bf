#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "oz/plk/core/overflow_message.h"

// Guarded conversions of the cache's floating-point sizes and percentages:
// rounding to nearest (halves away from zero), refusing NaN, infinity and
// values outside the target type.
namespace kvs_backend::detail {

template <typename T>
T round_checked(double value)
{
    if (std::isnan(value)) {
        throw std::invalid_argument("Cannot cast NaN");
    }
    if (std::isinf(value)) {
        throw std::invalid_argument("Cannot cast infinity");
    }
    double const rounded = std::round(value);
    // 2^64 itself is not representable in 64 bits; compare against the
    // first value that does not fit.
    double const upper = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (rounded < 0.0 || rounded >= upper) {
        throw std::overflow_error(oz::plk::core::detail::get_overflow_message(value));
    }
    return static_cast<T>(rounded);
}

inline std::uint8_t round_to_u8(double value) { return round_checked<std::uint8_t>(value); }
inline std::uint64_t round_to_u64(double value) { return round_checked<std::uint64_t>(value); }

} // namespace kvs_backend::detail
