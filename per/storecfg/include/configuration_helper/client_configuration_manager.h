#pragma once

#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "configuration_helper/kvs_backend.h"
#include "configuration_helper/port_configuration.h"

namespace configuration_helper {

// The persistency client configuration ("ara_PM.json") of this process.
// Read once and kept as a process-wide object that is never destroyed (the
// application's threads may still read it while exit() runs); the key-value
// storage and file access libraries read its public members directly.
class ClientConfigurationManager {
public:
    // The process-wide object, built on the first call from the first
    // "ara_PM.json" found in "/etc/", beside the executable or in the working
    // directory ("/etc/ara_PM.json" when none exists). A failed build is
    // retried on the next call.
    static ClientConfigurationManager& get_instance();

    // Replace the process-wide object's members with a configuration read
    // from the given file or JSON value. Must run before other threads read
    // the configuration.
    static ClientConfigurationManager& create_instance(const std::string& path);
    static ClientConfigurationManager& create_instance(const nlohmann::json& configuration);

    // A missing file leaves the defaults (with a warning); a file that is not
    // valid JSON raises std::runtime_error.
    explicit ClientConfigurationManager(const std::string& path);
    explicit ClientConfigurationManager(const nlohmann::json& configuration);

    ClientConfigurationManager(const ClientConfigurationManager&) = delete;
    ClientConfigurationManager& operator=(const ClientConfigurationManager&) = delete;
    ClientConfigurationManager(ClientConfigurationManager&&) noexcept = default;
    ClientConfigurationManager& operator=(ClientConfigurationManager&&) noexcept = default;
    ~ClientConfigurationManager() = default;

    // File key to file path of one file storage; empty when not configured.
    std::map<std::string, std::string> get_fileproxy_mapping(const std::string& storage) const;

    Kvs_backend backend = Kvs_backend::daemon;
    std::string socket_path;
    std::string application_id;
    std::map<std::string, std::map<std::string, std::string>> fileproxy_mappings;
    std::map<std::string, PortConfiguration> port_mappings;

private:
    ClientConfigurationManager() = default;
};

// "ara_PM.json"
const std::string& configuration_filename();
// "/etc"
const std::string& get_configuration_directory();

// Text forms used in the start-up log.
std::string get_json_port_configuration_string(const PortConfiguration& port);
std::string get_daemon_port_configuration_string(const PortConfiguration& port);
std::string get_port_mappings_string(const std::map<std::string, PortConfiguration>& ports, bool daemon_form,
                                     const std::string& separator);
std::string get_map_as_string(const std::map<std::string, std::string>& map, const std::string& separator);
std::string get_file_proxy_mappings_string(const std::map<std::string, std::map<std::string, std::string>>& mappings);

} // namespace configuration_helper
