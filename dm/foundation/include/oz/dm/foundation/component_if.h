#pragma once

#include "oz/dm/foundation/configuration/configuration.h"

namespace oz::dm::foundation {

// Lifecycle of a component that the runtime configures and stops (the DoIP
// transport). Only set_config and shutdown are called.
class Component_if {
public:
    virtual ~Component_if() = default;
    // Configures and starts the component; errors leave as exceptions.
    virtual void set_config(const configuration::Configuration& configuration) = 0;
    virtual void start() = 0;
    // Stops the component and joins its threads; also valid when
    // set_config never ran.
    virtual void shutdown() = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
};

} // namespace oz::dm::foundation
