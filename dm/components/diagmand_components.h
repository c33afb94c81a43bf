#pragma once

// The components of diagmand: the DCM (the UDS server), the DEM built from
// its configuration section with the communication runtime's services, and
// the DoIP transport.

#include <cstdint>

#include "oz/dm/foundation/runtime/components.h"

namespace oz::dm {

oz::dm::foundation::runtime::Components create_components(std::uint8_t handler_id);

} // namespace oz::dm
