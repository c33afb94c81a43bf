#pragma once

// The find side of service discovery for one required service interface:
// multicast finds (initial wait, repetitions) until the service is found or
// the find stops. Worker thread only.

#include <cstdint>

#include "nx/com/interface.h"
#include "oz/com/bridge/someip/sd/machine_state.h"

namespace oz::com::bridge::someip::sd {

// 0xFF, 0xFFFF and 0xFFFFFFFF match any version or instance. Delays in
// milliseconds, TTL in seconds.
struct Required_service_interface_config {
    std::uint16_t service_id{0};
    std::uint8_t major_version{0xFF};
    std::uint32_t minor_version{0xFFFFFFFF};
    std::uint16_t instance_id{0xFFFF};
    std::uint32_t ttl{0xFFFFFF};
    std::uint32_t initial_delay_max{0};
    std::uint32_t initial_delay_min{0};
    std::uint32_t repetitions_base_delay{0};
    std::uint8_t repetitions_max{0};
    // Not used by finds.
    std::uint16_t request_response_delay_max{0};
    std::uint16_t request_response_delay_min{0};
};

class Required_service_interface : public nx::com::Interface {
public:
    // Stops the finds; from any state.
    virtual void service_found() = 0;
    // Only from Down.
    virtual void start_find() = 0;
    virtual void stop_find() = 0;
    virtual Machine_state state() const = 0;
};

} // namespace oz::com::bridge::someip::sd
