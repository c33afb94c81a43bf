#pragma once

// One container of a cluster: what it is, which image and configuration
// archive it brings, which configuration files it places (per file type,
// with their expected digests) and which it removes. A plain value; the
// rules on which combinations are allowed belong to the cluster checks.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "manifest/enumerations.h"
#include "manifest/version.h"

namespace ara::ucm::manifest {

// (path, checksum text); the checksum is empty when none was given.
using File_checksum = std::pair<std::string, std::string>;

class Container {
public:
    // The key is fixed here from the name and the parsed version, so
    // "1.2.0" and "01.2.0" give the same key.
    Container(std::string name, const std::string& version_text, Container_action action, Container_type type);

    const std::string& get_name() const { return name; }
    const Version& get_version() const { return version; }
    const std::string& get_key() const { return key; }
    Container_action get_action() const { return action; }
    Container_type get_type() const { return type; }

    void set_image(std::string text) { image = std::move(text); }
    void set_image_checksum(std::string text) { image_checksum = std::move(text); }
    void set_config(std::string text) { config = std::move(text); }
    const std::string& get_image() const { return image; }
    const std::string& get_image_checksum() const { return image_checksum; }
    const std::string& get_config() const { return config; }

    // Each replaces the whole list of that file type, adding the type.
    void set_file_locations(const std::string& file_type, std::vector<std::string> paths);
    void set_remove_files(const std::string& file_type, std::vector<std::string> names);
    void set_file_checksums(const std::string& file_type, std::vector<File_checksum> checksums);

    // std::invalid_argument "Type name is invalid: <type>, map::at" for a
    // file type the container does not list.
    const std::vector<std::string>& get_file_locations(const std::string& file_type) const;
    const std::vector<std::string>& get_remove_files(const std::string& file_type) const;
    // The checksum of the first pair with exactly that path, empty when none
    // matches; std::out_of_range "map::at" for an unlisted file type.
    std::string get_file_checksum(const std::string& file_type, const std::string& path) const;

    std::vector<std::string> get_file_location_types() const;
    std::vector<std::string> get_remove_file_types() const;
    std::size_t get_file_count() const;

    // By key, byte by byte (unsigned): "B_2.0.0" < "a_1.0.0", "app_10" < "app_9".
    friend bool operator<(const Container& left, const Container& right) { return left.key < right.key; }

private:
    std::string name;
    Version version;
    std::string key;
    Container_action action;
    Container_type type;
    std::string image;
    std::string image_checksum;
    std::string config;
    std::map<std::string, std::vector<std::string>> file_locations;
    std::map<std::string, std::vector<std::string>> remove_files;
    std::map<std::string, std::vector<File_checksum>> file_checksums;
};

} // namespace ara::ucm::manifest
