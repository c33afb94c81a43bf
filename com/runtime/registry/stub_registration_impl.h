#pragma once

#include "oz/com/registry/registry.h"

namespace oz::com::registry {

// A registration that never left the process; withdrawing it has nothing to do.
class Stub_registration_impl final : public Registration_base {
public:
    Stub_registration_impl() = default;
    ~Stub_registration_impl() override = default;
};

} // namespace oz::com::registry
