#pragma once

#include <cstdint>

namespace oz::dm::dem {

// Publishes an event's EventStatus field. Only the operation the event core
// uses; the service wrapper that offers the DiagnosticEvent instance
// implements it.
class Diagnostic_event_skeleton_wrapper_interface {
public:
    // Returns false when the field could not be updated.
    virtual bool update_event_status(std::uint8_t status) = 0;

protected:
    ~Diagnostic_event_skeleton_wrapper_interface() = default;
};

} // namespace oz::dm::dem
