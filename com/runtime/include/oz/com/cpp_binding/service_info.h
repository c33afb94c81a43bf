#pragma once

#include <compare>

#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"

namespace oz::com::cpp_binding {

// The key of a service instance: ordered by the service id text, then by the
// instance id text.
struct Service_info {
    nx::com::runtime::Service_id service_id;
    nx::com::runtime::Instance_id instance_id;

    friend bool operator==(const Service_info&, const Service_info&) = default;
    friend std::strong_ordering operator<=>(const Service_info&, const Service_info&) = default;
};

} // namespace oz::com::cpp_binding
