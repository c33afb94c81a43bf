#pragma once

#include <cstdint>
#include <string>

namespace oz::com::connector {

// The detail text logged with an out-of-range event or method id.
std::string invalid_id_detail(std::uint16_t id, std::uint16_t upper_bound, const std::string& service_id,
                              const std::string& instance_id);

} // namespace oz::com::connector
