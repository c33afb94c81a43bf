#pragma once

// The least DCM, DEM and DoIP that let diagmand start and stop in order
// until the real components exist: they read their configuration sections,
// log the start, stop, retention and resume lines of the real components and
// serve nothing (no DoIP sockets, no UDS requests, no event memory).

#include <cstdint>

#include "oz/dm/foundation/runtime/components.h"

namespace oz::dm::standin {

oz::dm::foundation::runtime::Components create_components(std::uint8_t handler_id);

} // namespace oz::dm::standin
