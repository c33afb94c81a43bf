#pragma once

#include <string>

namespace oz::dm::doip::network {

// One element of the "network" list of the DoIP configuration.
struct Interface_entry {
    std::string protocol;
    std::string address;
    std::string interface;
    std::string version;
};

} // namespace oz::dm::doip::network
