#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "dem/indicator/warning_indicator.h"

namespace oz::dm::dem {

// What happens to the status byte of an event that may not be cleared.
enum class Clear_event_behavior : std::uint8_t {
    no_status_byte_change = 0,
    only_this_cycle_and_readiness = 1,
};

struct Event_config {
    std::uint32_t id = 0;
    Clear_event_behavior clear_event_behavior = Clear_event_behavior::no_status_byte_change;
    std::vector<Connected_indicator_config> connected_indicators;
    std::uint8_t failure_cycle_counter_threshold = 1;
    std::optional<std::uint32_t> dtc_id;
    std::uint32_t operation_cycle_id = 0;
    std::optional<std::uint32_t> enable_condition_group_id;
    std::optional<std::uint32_t> storage_condition_group_id;
    std::uint32_t monitor_proxy_id = 0;
    std::optional<std::uint32_t> event_skeleton_id;
};

// The stored counters of an event, compared before and after each report and
// cycle change to know whether they must be written again.
struct Memory_entry_data {
    std::uint8_t aging_counter = 0;
    std::map<std::uint32_t, std::uint8_t> healing_counters;
    std::uint8_t failure_cycle_counter = 0;
    std::int8_t fault_detection_counter = 0;
    std::uint8_t occurrence_counter = 0;
    bool operator==(const Memory_entry_data&) const = default;
};

} // namespace oz::dm::dem
