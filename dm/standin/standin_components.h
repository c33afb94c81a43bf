#pragma once

// The components of diagmand: the real DCM (the UDS server) and DoIP
// transport, and the least DEM that lets diagmand start and stop in order
// until the real one is wired in: it reads its section, logs the start,
// stop, retention and resume lines of the real component and keeps no event
// memory.

#include <cstdint>

#include "oz/dm/foundation/runtime/components.h"

namespace oz::dm::standin {

oz::dm::foundation::runtime::Components create_components(std::uint8_t handler_id);

} // namespace oz::dm::standin
