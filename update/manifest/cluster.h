#pragma once

// The plain records of an installed cluster that the session control and
// the version manager pass around. Reading them from a manifest belongs to
// the package processing, which this build does not have yet.

#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ara::ucm::manifest {

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    std::string to_string() const;
    friend auto operator<=>(const Version&, const Version&) = default;
};

struct Container {
    std::string name;
    Version version;
};

struct Cluster {
    std::string name;
    Version version;
    std::int16_t address = 0;
    std::vector<Container> containers;
};

// "cluster: [ name N, version 1.2.3, address A ]"
std::ostream& operator<<(std::ostream& out, const Cluster& cluster);

// Stand-in until the manifest reader exists: always refuses with
// std::invalid_argument, so nothing is taken from a manifest unread.
Cluster parse_cluster(const nlohmann::json& manifest);

} // namespace ara::ucm::manifest
