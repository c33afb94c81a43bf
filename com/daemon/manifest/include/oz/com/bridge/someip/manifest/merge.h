#pragma once

#include "oz/com/bridge/someip/manifest/manifest.h"

namespace oz::com::bridge::someip::manifest {

// Combines the manifest accumulated so far with the one just read. Throws
// std::logic_error on a conflict; neither argument is changed.
Manifest merge(const Manifest& first, const Manifest& second);

} // namespace oz::com::bridge::someip::manifest
