#pragma once

#include <cstdint>

namespace oz::com::bridge::someip::manifest {

// Transport of a method's or an event's SOME/IP messages; the JSON text is
// the lower-case enumerator name.
enum class Transport_protocol : std::uint8_t {
    udp = 0,
    tcp = 1,
};

} // namespace oz::com::bridge::someip::manifest
