#pragma once

// Whether the mirror locations match the primary ones, and their repair.
// Comparing and cloning the A/B locations is not part of this build: the
// check says so in the log and finds nothing to repair, and the repair
// refuses.

#include "daemon/installer_configuration.h"

namespace ara::ucm::fs {

// True when the locations are consistent (or could not be compared).
bool check_location_consistency(const Installer_configuration& configuration);
// False: the repair did not happen.
bool repair_locations(const Installer_configuration& configuration);

} // namespace ara::ucm::fs
