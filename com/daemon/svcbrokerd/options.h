#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oz/com/bridge/someip/manifest/config_setting.h"

namespace oz::com::svcbrokerd {

using Config_setting = oz::com::bridge::someip::manifest::Config_setting;

inline constexpr const char* default_sm_endpoint = "/var/run/adaptive/ara_Com/ara_com_sm";
inline constexpr const char* default_gw_endpoint = "/var/run/adaptive/ara_Com/ara_com_sr_gw_";

// The daemon's command line, filled in argument order.
struct Options {
    bool sm_daemon{false};
    bool abstract_uds{false};
    std::string sm_endpoint;
    std::string gw_endpoint;
    std::uint8_t log_mode{1}; // ara::log::LogMode bits
    std::uint8_t log_level{4}; // ara::log::LogLevel value
    std::vector<std::string> someip_manifests;
    std::vector<Config_setting> config_settings;
    std::string tls_shared_lib;
    std::string tls_manifest;
    std::string iam_shared_lib;
    std::string command_line;
};

// Writes the usage text and every message itself (usage and warnings to
// standard output, errors to standard error); empty when the daemon must not
// start. Never throws for bad input.
std::optional<Options> parse_options(int argc, char** argv);

// Applies one option code of getopt_long (its argument in optarg); false when
// parsing must stop.
bool handle_option(int option, Options& options);

// The (path, value) pairs of a comma-separated "/path=value" list; malformed
// items are reported on standard error and skipped.
std::vector<std::pair<std::string, std::string>> parse_config_setting(const std::string& settings);

} // namespace oz::com::svcbrokerd
