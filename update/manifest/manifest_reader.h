#pragma once

// Turns one parsed cluster manifest ("cluster_<name>.json" of a package, or
// one element of the installation database's "clusters" list) into a
// Cluster. Stateless: safe in several threads at once.
//
// Errors: every fault the JSON library finds (missing member, wrong type)
// becomes std::invalid_argument "Invalid manifest: " + the library's text;
// an action or type word outside its table is std::out_of_range "map::at";
// a bad "cluster_address" is std::invalid_argument / std::out_of_range
// "stoi". Members are read in a fixed order (containers before
// dependencies), so a document with several faults always reports the same
// one.
//
// Names that later become file names (container, image, configuration
// archive) must not hold "/" or "..", and the configuration file paths and
// removal names no ".." component: a package must not be able to steer a
// write or a removal out of the folder it belongs in. These are refused
// here, before any caller builds a path from them.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fs/directory.h"
#include "manifest/cluster.h"

namespace ara::ucm::manifest {

Cluster parse_cluster(const nlohmann::json& document);
// One entry of "containers"; JSON library errors pass unwrapped.
Container parse_container(const nlohmann::json& entry);
// The dependencies of the whole document; an absent list gives none.
std::vector<Dependency> parse_dependencies(const nlohmann::json& document);

// Opens a regular file of the directory and parses it strictly as JSON:
// std::invalid_argument "Package: missing manifest file: " + cause when it
// cannot be opened, "Package: invalid manifest file: " + cause when it is
// not JSON.
nlohmann::json read_document(const fs::Directory& directory, const std::string& name);

} // namespace ara::ucm::manifest
