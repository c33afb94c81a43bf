#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace configuration_helper {

// The persistency daemon configuration ("/etc/adaptive/ara_PM.json" unless
// the daemon is told otherwise). Read once and kept as a process-wide object
// whose public members the daemon and its backend read directly.
class ServerConfigurationManager {
public:
    static ServerConfigurationManager& get_instance();
    // Replace the process-wide object's members; must run before other
    // threads read the configuration.
    static ServerConfigurationManager& create_instance(const std::string& path);
    static ServerConfigurationManager& create_instance(const nlohmann::json& configuration);

    // A missing file keeps the defaults (with a warning); invalid JSON and
    // missing required settings raise std::runtime_error.
    explicit ServerConfigurationManager(const std::string& path);
    explicit ServerConfigurationManager(const nlohmann::json& configuration);

    ServerConfigurationManager(const ServerConfigurationManager&) = delete;
    ServerConfigurationManager& operator=(const ServerConfigurationManager&) = delete;
    ServerConfigurationManager(ServerConfigurationManager&&) noexcept = default;
    ServerConfigurationManager& operator=(ServerConfigurationManager&&) noexcept = default;
    ~ServerConfigurationManager() = default;

    // "10M" -> 10000000; units K, M, G (either case) are powers of ten; any
    // other suffix counts as 1. std::invalid_argument / std::out_of_range
    // ("stoul") or std::overflow_error beyond 32 bits.
    static std::uint32_t get_cache_size_from_string(const std::string& text);

    void parse_secondary_db_app_configurations(const nlohmann::json& configuration);
    void check_read_and_write_access_for_configuration();

    std::string socket_path;
    std::string com_socket_name;
    std::string database_base_dir;
    std::string secondary_db_dir;
    std::vector<std::pair<std::string, std::string>> secondary_db_apps; // (application id, port name)
    std::string limits_folder;
    std::string stats_file;
    bool enable_sqlite_without_rowid = false;
    bool enable_stats_journaling = false;
    bool enable_sqlite_iocap_safe_append = false;
    std::string old_stats_file;
    std::string instance_id;
    std::uint32_t com_socket_polling_timeout = 60; // seconds
    bool flash_protection = false;
    std::uint32_t cache_size = 0; // bytes
    bool default_cache_usage = false;
    bool read_only_state = false;
    bool secondary_db_read_only = false;
    std::string secondary_db_apps_text;

private:
    ServerConfigurationManager() = default;
};

} // namespace configuration_helper
