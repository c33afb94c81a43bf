#pragma once

#include <cstdint>

namespace oz::dm::dem {

inline constexpr std::uint32_t all_dtcs = 0xFFFFFF;

struct Dem_dtc_selection_type {
    std::uint32_t dtc = 0;
    std::uint8_t dtc_format = 1;
    std::uint16_t dtc_origin = 1;
};

enum class Dem_clear_dtc_return_type : std::uint8_t {
    success = 0,
    dem_not_ok = 1,
    dem_invalid_dtc_format = 2,
    dem_wrong_dtc = 3,
    dem_wrong_dtcorigin = 4,
    dem_clear_failed = 5,
    dem_busy = 7,
};

} // namespace oz::dm::dem
