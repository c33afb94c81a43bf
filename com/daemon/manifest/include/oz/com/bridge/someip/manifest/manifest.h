#pragma once

#include "oz/com/bridge/someip/manifest/config_setting.h"
#include "oz/com/bridge/someip/manifest/records.h"

#include <nx/com/optional.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oz::com::bridge::someip::manifest {

// The SOME/IP manifest of the daemon: what it offers, what it looks for and
// how service discovery is set up. Reading sets no defaults; apply_defaults()
// fills them before validate().
struct Manifest {
    std::vector<Provided_service_instance> provided_service_instances;
    std::vector<Required_service_instance> required_service_instances;
    nx::com::optional<std::uint16_t> sd_multicast_port;
    nx::com::optional<std::uint16_t> sd_unicast_port;
    std::string sd_multicast_ip_address;
    nx::com::optional<std::string> sd_unicast_ip_address;
    nx::com::optional<std::uint16_t> sd_scope_id;
    nx::com::optional<std::uint8_t> sd_multicast_hop_limit;
    nx::com::optional<std::string> generator_version;
    nx::com::optional<std::uint16_t> manifest_version_major;
    nx::com::optional<std::uint16_t> manifest_version_minor;
    nx::com::optional<bool> sd_disable_multicast_loopback;

    // Applies every setting or none: on failure the manifest stays as it was
    // and on_error is called exactly once. Never throws for a bad setting.
    void update(const std::vector<Config_setting>& settings, const Message_handler& on_error);

    // Sets every unset value that has a default; idempotent.
    void apply_defaults();

    // Reports each broken rule through on_error (in a fixed order) and missing
    // version information through on_warning. Needs apply_defaults() first.
    void validate(const Message_handler& on_error, const Message_handler& on_warning) const;

    bool operator==(const Manifest&) const = default;
};

} // namespace oz::com::bridge::someip::manifest
