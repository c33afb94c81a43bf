#pragma once

#include <memory>

#include "oz/com/registry/component.h"

namespace oz::com::registry {

// A registry component that stays inside the process: every registration is
// accepted at once, nothing is ever found through it and no socket is opened.
std::unique_ptr<Component> create_stub_component();

} // namespace oz::com::registry
