#pragma once

// Whether the mirror locations are hard-link clones of the primary ones,
// and their repair, for the two A/B pairs in turn: the cluster data
// locations (with the configured protected paths, no depth limit), then
// the container locations (the root and the folders directly below it).
// The container pair is only looked at when the data pair passed. Primary
// locations are never changed.

#include <memory>

#include "daemon/installer_configuration.h"

namespace ara::ucm::fs {

// False (after an error line) when a pair differs or cannot be walked;
// std::invalid_argument of the configuration (a primary link naming no
// configured location) passes on.
bool check_location_consistency(const std::shared_ptr<Installer_configuration>& configuration);
bool repair_locations(const std::shared_ptr<Installer_configuration>& configuration);

bool compare_data_locations(const std::shared_ptr<Installer_configuration>& configuration);
bool repair_data_locations(const std::shared_ptr<Installer_configuration>& configuration);
bool compare_container_locations(const std::shared_ptr<Installer_configuration>& configuration);
bool repair_container_locations(const std::shared_ptr<Installer_configuration>& configuration);

} // namespace ara::ucm::fs
