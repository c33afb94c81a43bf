#pragma once

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "nx/com/runtime/configuration.h"
#include "nx/com/runtime/futures.h"
#include "nx/com/runtime/return_code.h"

namespace nx::com::runtime {

// Configuration and life cycle of the process runtime behind a generic
// runtime component.
class Control : nx::com::Interface {
public:
    // ok, error for an endpoint text that is no endpoint, illegal_state once
    // configured.
    virtual Return_code configure(const Configuration& configuration) = 0;
    // ok, illegal_state before configure, start_failed when the runtime's
    // start fails.
    virtual nx::com::Future<Return_code> start() = 0;
    // ok, or illegal_state before configure or when the runtime is not
    // running.
    virtual nx::com::Future<Return_code> stop() = 0;
};

} // namespace nx::com::runtime
