#pragma once

#include <string>

namespace configuration_helper {

// Settings of one port (one named key-value storage) of the client
// configuration. A default-constructed entry is what a port gets when it is
// first named by any mapping: note that flash protection defaults to on.
struct PortConfiguration {
    std::string name;
    std::string initial_data_path;
    std::string database_path;
    bool flash_settings_configured = false;
    bool flash_protected = true;
    bool cache_settings_configured = false;
    bool cache_enabled = false;
    double cache_flush_limit = 0.0;
};

} // namespace configuration_helper
