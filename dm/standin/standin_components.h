#pragma once

// The least DCM and DEM that let diagmand start and stop in order until the
// real components exist: they read their configuration sections, log the
// start, stop, retention and resume lines of the real components and serve
// nothing (no UDS requests, no event memory). The DoIP transport is the real
// one; the stand-in DCM refuses every request it hands up.

#include <cstdint>

#include "oz/dm/foundation/runtime/components.h"

namespace oz::dm::standin {

oz::dm::foundation::runtime::Components create_components(std::uint8_t handler_id);

} // namespace oz::dm::standin
