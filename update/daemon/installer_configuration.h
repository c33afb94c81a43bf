#pragma once

// Every location and setting of the update manager, read once from
// "ara_UCM.json", with the persistent update data. Paths are configured
// relative to a root directory and are never normalised; which location of
// an A/B pair is primary is read from the primary symbolic links at every
// call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/persistent_data.h"
#include "fs/path.h"

namespace ara::ucm {

class Installer_configuration {
public:
    // Throws std::invalid_argument for every configuration error.
    Installer_configuration(const std::string& configuration_file, const std::string& public_key_file,
                            const std::string& root_directory);
    virtual ~Installer_configuration() = default;

    virtual fs::Path get_config_file_location(bool mirror, const std::string& file_type) const;
    virtual std::vector<std::string> get_consistency_protected_paths() const;

    fs::Path get_container_base_path() const;
    fs::Path get_config_path(const std::string& file_type) const;
    fs::Path get_stage_path(const std::string& phase) const;
    std::map<std::string, std::string> get_stage_paths() const { return stage_paths; }
    fs::Path get_log_path() const;
    fs::Path get_partition_image_path() const;
    fs::Path get_sys_block_device_path() const;
    fs::Path get_primary_symlink_target(bool data) const;
    fs::Path get_data_location(bool mirror) const;
    fs::Path get_container_location(bool mirror) const;
    fs::Path get_primary_location(bool data) const;
    fs::Path get_mirror_location(bool data) const;
    // "a" or "b": the side of its pair that the primary data (or container)
    // link points at; empty when it points at neither or is missing.
    std::string get_primary_side(bool data) const;

    std::uint32_t get_hv_status_poll_interval() const { return hv_status_poll_interval_in_millisec; }
    std::uint32_t get_hv_status_poll_max_count() const { return hv_status_poll_max_count; }
    std::string get_public_key_path() const { return public_key_path; }

    std::uint32_t get_session_id() const { return persistent->get_session_id(); }
    void set_session_id(std::uint32_t id) { persistent->set_session_id(id); }
    std::string get_primary_data_path() const { return persistent->get_primary_data_path(); }
    void set_primary_data_path(const std::string& path) { persistent->set_primary_data_path(path); }

private:
    void read(const std::string& configuration_file);
    fs::Path under_root(const std::string& relative) const;
    fs::Path location(const std::map<std::string, std::string>& pair, bool data, bool mirror) const;

    std::string root_directory;
    std::map<std::string, std::string> cluster_app_path;
    std::map<std::string, std::string> config_paths;
    std::map<std::string, std::string> container_paths;
    std::vector<std::string> consistency_protected_paths;
    std::string database_path;
    std::map<std::string, std::string> stage_paths;
    std::optional<Persistent_data> persistent;
    std::string sys_block_device_path;
    std::string partition_image_path;
    std::string primary_data_symlink;
    std::string primary_container_symlink;
    std::uint32_t hv_status_poll_interval_in_millisec = 0;
    std::uint32_t hv_status_poll_max_count = 0;
    std::string public_key_path;
};

} // namespace ara::ucm
