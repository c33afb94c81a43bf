#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace oz::dm::dem {

struct Dtc_props {
    std::uint32_t id = 0;
    std::optional<std::uint32_t> aging;
    std::optional<std::uint32_t> clear_condition_group;
    std::vector<std::uint32_t> extended_data_records;
    std::vector<std::uint32_t> memory_destination;
    std::uint8_t priority = 0;
};

struct Dtc_config {
    std::uint32_t id = 0;
    std::uint8_t functional_unit = 0;
    std::uint8_t severity = 0;
    std::optional<std::uint32_t> clear_condition_group_id;
    // The 24-bit UDS DTC number.
    std::optional<std::uint32_t> dtc_number;
    std::uint32_t props_id = 0;
};

} // namespace oz::dm::dem
