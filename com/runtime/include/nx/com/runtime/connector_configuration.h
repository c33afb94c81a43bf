#pragma once

#include <cstdint>
#include <vector>

#include "nx/com/runtime/service_id.h"
#include "oz/com/connector/service_interface_description.h"

namespace nx::com::runtime {

struct Client_connector_configuration {
    Service_id service_id;
    // Supported serialization types, in order of preference.
    std::vector<std::uint32_t> serialization_types;
    oz::com::connector::Service_interface_description interface_description;
};

struct Server_connector_configuration {
    Service_id service_id;
    // Supported serialization types, in order of preference.
    std::vector<std::uint32_t> serialization_types;
    oz::com::connector::Service_interface_description interface_description;
};

} // namespace nx::com::runtime
