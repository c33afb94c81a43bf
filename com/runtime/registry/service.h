#pragma once

#include <cstdint>
#include <optional>

#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"

namespace oz::com::registry {

// One service instance as the registry sees it. The registration id is only
// known once the daemon has assigned one; requests carry none.
struct Service {
    nx::com::runtime::Service_id service_id;
    nx::com::runtime::Instance_id instance_id;
    std::optional<std::uint16_t> registration_id;

    // The registration id takes no part: a pair names one instance.
    friend bool operator==(const Service& a, const Service& b) noexcept
    {
        return a.service_id == b.service_id && a.instance_id == b.instance_id;
    }
};

} // namespace oz::com::registry
