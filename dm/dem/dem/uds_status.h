#pragma once

// The UDS status byte of events and DTCs (ISO 14229-1 layout) and the run
// state of the event manager, shared by every area of the DEM.

#include <cstdint>

namespace oz::dm::dem {

namespace uds_status {
inline constexpr std::uint8_t test_failed = 0x01;
inline constexpr std::uint8_t test_failed_this_operation_cycle = 0x02;
inline constexpr std::uint8_t pending_dtc = 0x04;
inline constexpr std::uint8_t confirmed_dtc = 0x08;
inline constexpr std::uint8_t test_not_completed_since_last_clear = 0x10;
inline constexpr std::uint8_t test_failed_since_last_clear = 0x20;
inline constexpr std::uint8_t test_not_completed_this_operation_cycle = 0x40;
inline constexpr std::uint8_t warning_indicator_requested = 0x80;
// The value after construction and after a full clear.
inline constexpr std::uint8_t initial = 0x50;
// The bits that the EventStatus field of the DiagnosticEvent service shows.
inline constexpr std::uint8_t event_status_mask = 0x43;
} // namespace uds_status

// Monitor action codes of a MonitorAction sample.
namespace monitor_action {
inline constexpr std::uint8_t passed = 0;
inline constexpr std::uint8_t failed = 1;
inline constexpr std::uint8_t fdc_threshold_reached = 4;
inline constexpr std::uint8_t reset_test_failed = 5;
} // namespace monitor_action

// Reasons of an InitMonitor request.
namespace init_monitor_reason {
inline constexpr std::uint8_t cleared = 0;
inline constexpr std::uint8_t operation_cycle_restarted = 1;
inline constexpr std::uint8_t reenabled = 2;
inline constexpr std::uint8_t storage_reenabled = 3;
} // namespace init_monitor_reason

// Operation cycle state byte.
namespace cycle_state {
inline constexpr std::uint8_t started = 0;
inline constexpr std::uint8_t ended = 1;
} // namespace cycle_state

// Bit positions of the memory entry storage trigger and of the extended data
// record triggers; the bits handed to a DTC are 1 << position.
enum class Storage_trigger : std::uint64_t {
    confirmed = 0,
    fdc_threshold = 1,
    pending = 2,
    test_failed = 3,
    test_passed = 4,
};

// Run state of the event manager; request handlers act only in `running`.
enum class Dem_state : std::uint8_t {
    not_initialized = 0,
    running = 1,
    preparing_for_shutdown = 2,
    shut_down = 3,
};

} // namespace oz::dm::dem
