#pragma once

#include <cstdint>

namespace oz::dm::dem {

// The DTCStatusChanged event payload.
struct Dtc_status_change {
    std::uint32_t dtc_number = 0;
    std::uint8_t old_status = 0;
    std::uint8_t new_status = 0;
    bool operator==(const Dtc_status_change&) const = default;
};

// Announces DTC status changes of one event memory (DTCInformation).
class Dtc_information_skeleton_wrapper_interface {
public:
    virtual bool send_dtc_status_changed(const Dtc_status_change& change) = 0;

protected:
    ~Dtc_information_skeleton_wrapper_interface() = default;
};

// Publishes NumberOfStoredEventEntries of one event memory
// (DiagnosticEventMemory).
class Diagnostic_event_memory_skeleton_wrapper_interface {
public:
    virtual bool update_number_of_stored_events(std::uint32_t count) = 0;

protected:
    ~Diagnostic_event_memory_skeleton_wrapper_interface() = default;
};

} // namespace oz::dm::dem
