#pragma once

// The description of one software cluster that every installation step
// works on: name, version, requested action, its containers, the clusters
// it depends on or conflicts with, and (filled by the installation database
// only) the clusters that depend on it. Plain values, copied deeply; the
// manifest reader (manifest/manifest_reader.h) is their one reader.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "manifest/container.h"
#include "manifest/enumerations.h"
#include "manifest/version.h"

namespace ara::ucm::manifest {

// Four texts kept as given; the cluster checks judge them.
class Dependency {
public:
    Dependency(std::string name, std::string version, std::string operator_text, std::string type);

    const std::string& get_name() const { return name; }
    const std::string& get_version() const { return version; }
    const std::string& get_operator() const { return operator_text; }
    const std::string& get_type() const { return type; }

private:
    std::string name;
    std::string version;
    std::string operator_text;
    std::string type;
};

class Cluster {
public:
    // Address 0, empty name, action install, version 0.0.0, no lists: what
    // a look-up of a cluster that is not installed answers.
    Cluster() = default;
    Cluster(std::uint16_t address, std::string name, Cluster_action action, const std::string& version_text,
            std::vector<Container> containers, std::vector<Dependency> dependencies);

    std::uint16_t get_address() const { return address; }
    const std::string& get_name() const { return name; }
    Cluster_action get_action() const { return action; }
    const Version& get_version() const { return version; }
    const std::vector<Container>& get_containers() const { return containers; }
    const std::vector<Dependency>& get_dependencies() const { return dependencies; }
    const std::vector<Dependency>& get_dependents() const { return dependents; }

    // Keeps the first entry of a name: later ones are dropped even when
    // their version, operator or type differ.
    void add_dependent(const Dependency& dependent);

    // Containers plus the configuration files they place: the total of the
    // installer's progress count for this cluster.
    std::size_t get_step_count() const;

private:
    std::uint16_t address = 0;
    std::string name;
    Cluster_action action = Cluster_action::install;
    Version version;
    std::vector<Container> containers;
    std::vector<Dependency> dependencies;
    std::vector<Dependency> dependents;
};

// "cluster: [ name N, version 1.2.3, address A ]", the address as a signed
// 16-bit number.
std::ostream& operator<<(std::ostream& out, const Cluster& cluster);

} // namespace ara::ucm::manifest
