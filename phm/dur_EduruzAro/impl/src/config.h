#pragma once

// healthd's command line, configuration file and log level words.

#include <cstdint>
#include <map>
#include <string>

#include "ara/phm/phm_logger.h"

namespace ara::phm {

inline const std::string configuration_directory = "/etc/adaptive";
inline const std::string default_configuration_file = configuration_directory + "/ara_phm.json";
inline const std::string default_manifest_directory = configuration_directory + "/ara_PHM/";

extern const std::map<std::string, LogLevel> log_level_table;

struct Command_line {
    std::string configuration_file = default_configuration_file;
    bool log_watchdog = false;
    bool autostart = false;
    bool dummy_watchdog = false;
    bool dummy_execution_manager = false;
};

// True when every option was recognised; all options are consumed either way.
bool parse_command_line(int argc, char** argv, std::string& configuration_file, bool not_release,
                        bool& log_watchdog, bool& autostart, bool& dummy_watchdog, bool& dummy_execution_manager);

struct Configuration {
    std::uint64_t cycle_length_ms = 100;
    std::string watchdog_device = "/dev/watchdog";
    std::uint64_t watchdog_interval_ms = 30;
    std::string manifest_path = default_manifest_directory;
    std::uint64_t em_connection_timeout_ms = 1000;
    // Group that may use healthd's sockets; -1: healthd's own group.
    std::int64_t socket_group = -1;
};

// Never throws for a bad file: falls back to the defaults and logs why.
// Initialises the logger either way.
void initialize_config(const std::string& path, std::uint64_t& cycle_length_ms, std::string& watchdog_device,
                       std::uint64_t& watchdog_interval_ms, std::string& manifest_path,
                       std::uint64_t& em_connection_timeout_ms, std::int64_t& socket_group);

} // namespace ara::phm
