#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace oz::com::bridge::someip::manifest {

// Identity of a service instance within one validation pass.
struct Instance_key {
    std::string internal_service_id;
    std::optional<std::uint16_t> internal_service_version;
    std::string internal_instance_id;

    auto operator<=>(const Instance_key&) const = default;
};

// What must be unique per transport: one SOME/IP interface version may listen
// on a given address and port only once.
struct Port_key {
    std::uint16_t someip_interface_id{};
    std::uint8_t someip_interface_major_version{};
    std::string ip_address;
    std::uint16_t port{};

    auto operator<=>(const Port_key&) const = default;
};

using Instance_key_set = std::set<Instance_key>;
using Port_key_set = std::set<Port_key>;

} // namespace oz::com::bridge::someip::manifest
