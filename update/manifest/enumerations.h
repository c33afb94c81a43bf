#pragma once

// The three 8-bit enumerations of a cluster manifest and their texts: the
// manifest word of each value (written by the installation database, read
// back through the tables) and the capitalised form that log lines and
// check messages show for a container action.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace ara::ucm::manifest {

enum class Cluster_action : std::uint8_t { install = 0, update = 1, remove = 2 };

enum class Container_action : std::uint8_t {
    install = 0,
    update = 1,
    remove = 2,
    keepexisting = 3,
    // Known words without a meaning here: written, never read.
    diff = 4,
    downgrade = 5,
};

enum class Container_type : std::uint8_t { partition = 0, kernel_rfs = 1, ap_core = 2, ap_app = 3 };

// The manifest word; std::out_of_range for a value beyond the list.
std::string to_string(Cluster_action action);
std::string to_string(Container_action action);
std::string to_string(Container_type type);

// Manifest word to value, matched exactly; at() of an unknown word throws
// std::out_of_range "map::at". Built once, read-only afterwards.
const std::map<std::string, Cluster_action>& cluster_action_table();
const std::map<std::string, Container_action>& container_action_table();
const std::map<std::string, Container_type>& container_type_table();

// "Install", "Update", "Remove", "KeepExisting"; other values write nothing.
std::ostream& operator<<(std::ostream& out, Container_action action);

} // namespace ara::ucm::manifest
