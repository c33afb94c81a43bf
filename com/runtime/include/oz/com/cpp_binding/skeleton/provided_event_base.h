#pragma once

#include <cstdint>
#include <vector>

#include "nx/com/interface.h"

namespace oz::com::cpp_binding::skeleton {

// What the skeleton port knows of an event of a generated skeleton.
class Provided_event_base : public nx::com::Interface {
public:
    ~Provided_event_base() override;

    // A consumer asks for the current value; the event answers through
    // Pport::update_requested_event.
    virtual void request_update() = 0;
    // The serialization types its subscribers use; {0xFFFFFFFF} alone means
    // none is known. Called with the port's lock held: must not call back
    // into the port.
    virtual void set_serialization_types(const std::vector<std::uint32_t>& types) = 0;
};

} // namespace oz::com::cpp_binding::skeleton
