#pragma once

// What the runtime needs of the diagnostic communication core (DCM), the
// diagnostic event manager (DEM) and the DoIP transport: the calls it makes
// while it starts, retains, resumes and stops them.

#include <memory>

#include <nlohmann/json.hpp>

#include "oz/dm/foundation/component_if.h"
#include "oz/dm/foundation/configuration/configuration.h"
#include "oz/dm/foundation/persistency/persistency_interface.h"

namespace oz::dm::foundation::runtime {

class Dcm_component_if {
public:
    virtual ~Dcm_component_if() = default;
    // Kept without ownership.
    virtual void set_persistency(persistency::Persistency_interface& persistency) = 0;
    // Reads the "dcm" section, starts the core and then accepts requests.
    virtual void set_config(const configuration::Configuration& configuration) = 0;
    // Also valid when set_config never ran.
    virtual void shutdown() = 0;
    virtual void retention() = 0;
    virtual void resume() = 0;
};

class Dem_component_if {
public:
    virtual ~Dem_component_if() = default;
    virtual void set_persistency(persistency::Persistency_interface& persistency) = 0;
    // Reports its own configuration errors and returns normally.
    virtual void set_config(const nlohmann::json& dem) = 0;
    virtual void shutdown() = 0;
    virtual void retention() = 0;
    virtual void resume() = 0;
};

struct Components {
    std::unique_ptr<Dcm_component_if> dcm;
    std::unique_ptr<Dem_component_if> dem;
    std::unique_ptr<Component_if> doip;
};

} // namespace oz::dm::foundation::runtime
