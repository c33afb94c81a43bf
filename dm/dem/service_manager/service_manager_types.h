#pragma once

#include <cstdint>
#include <vector>

namespace oz::dm::dem {

inline constexpr std::uint32_t all_dtcs = 0xFFFFFF;

struct Dem_dtc_selection_type {
    std::uint32_t dtc = 0;
    std::uint8_t dtc_format = 1;
    std::uint16_t dtc_origin = 1;
};

// Filter of ReportNumberOfDTC and the DTC list reports. A status mask of 0
// matches every DTC; the severity is compared for equality, not as bits.
struct Dem_dtc_filter_type {
    std::uint8_t status_mask = 0;
    std::uint8_t dtc_format = 1;
    std::uint16_t dtc_origin = 1;
    bool severity_filter = false;
    std::uint8_t severity = 0;
};

struct Dem_extended_data_request_type {
    std::uint32_t dtc = 0;
    std::uint8_t dtc_format = 1;
    std::uint16_t dtc_origin = 1;
    // 0xFF selects every record of the DTC.
    std::uint8_t record_number = 0;
};

struct Dem_dtc_and_status_record_type {
    std::uint32_t dtc = 0;
    std::uint8_t status = 0;
    std::uint8_t reserved = 0;
    std::uint8_t severity = 0;
    std::uint8_t functional_unit = 0;
};

struct Dem_extended_data_record_type {
    std::uint32_t dtc = 0;
    std::uint8_t status = 0;
    // The record number followed by the record's bytes; empty while the DTC
    // has no memory entry.
    std::vector<std::uint8_t> data;
};

enum class Dem_report_dtc_return_type : std::uint8_t {
    success = 0,
    dem_invalid_dtc_format = 1,
    dem_wrong_dtcorigin = 2,
    dem_not_ok = 3,
};

enum class Dem_extended_data_return_type : std::uint8_t {
    success = 0,
    dem_not_ok = 1,
    dem_invalid_dtc_format = 2,
    dem_wrong_dtcorigin = 3,
};

enum class Dem_clear_dtc_return_type : std::uint8_t {
    success = 0,
    dem_not_ok = 1,
    dem_invalid_dtc_format = 2,
    dem_wrong_dtc = 3,
    dem_wrong_dtcorigin = 4,
    dem_clear_failed = 5,
    // Never produced by the event manager; callers answer it with 0x72.
    dem_general_programming_failure = 6,
    dem_busy = 7,
};

// The DTCFormatIdentifier of ISO 14229-1.
using Dem_dtc_translation_format_type = std::uint8_t;

} // namespace oz::dm::dem
