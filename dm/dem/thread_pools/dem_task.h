#pragma once

#include <cstdint>
#include <functional>

namespace oz::dm::dem {

// The queued unit of the DEM's worker pools. Counted tasks take part in the
// barrier that retention and shutdown wait on.
struct Dem_task {
    std::uint16_t id = 0;
    // Empty means nothing to run.
    std::move_only_function<void()> function;
    bool counted = true;
};

// Task ids, one per posting site; printed when a task throws.
namespace task_id {
inline constexpr std::uint16_t repeated_read = 0;
inline constexpr std::uint16_t read_job = 1;
inline constexpr std::uint16_t repeated_cancel = 2;
inline constexpr std::uint16_t cancel_job = 3;
inline constexpr std::uint16_t indicator_status_getter = 4;
inline constexpr std::uint16_t event_status_getter = 5;
inline constexpr std::uint16_t fault_detection_counter_getter = 6;
inline constexpr std::uint16_t debouncing_getter = 7;
inline constexpr std::uint16_t dtc_status_getter = 8;
inline constexpr std::uint16_t barrier_marker = 9;
inline constexpr std::uint16_t monitor_report = 10;
inline constexpr std::uint16_t init_monitor = 11;
inline constexpr std::uint16_t cycle_autostart = 12;
inline constexpr std::uint16_t cycle_state_set = 13;
inline constexpr std::uint16_t enable_condition_set = 14;
inline constexpr std::uint16_t enable_condition_get = 15;
inline constexpr std::uint16_t capture = 16;
inline constexpr std::uint16_t capture_completion = 17;
inline constexpr std::uint16_t finish_clear_after_flush = 21;
inline constexpr std::uint16_t flush_after_clear = 22;
inline constexpr std::uint16_t clear = 23;
inline constexpr std::uint16_t control_dtc_settings = 24;
inline constexpr std::uint16_t report_dtc_list = 25;
inline constexpr std::uint16_t get_extended_data = 26;
inline constexpr std::uint16_t clear_condition_set = 27;
inline constexpr std::uint16_t clear_condition_get = 28;
inline constexpr std::uint16_t report_number_of_dtc = 30;
inline constexpr std::uint16_t cycle_automatic_end = 31;
inline constexpr std::uint16_t drain = 32;
} // namespace task_id

} // namespace oz::dm::dem
