#pragma once

#include <nlohmann/json_fwd.hpp>

namespace configuration_helper {
class ServerConfigurationManager;
}

namespace persistency {

// Exit codes (sysexits).
constexpr int exit_ok = 0;
constexpr int exit_software = 70;
constexpr int exit_io_error = 74;
constexpr int exit_no_permission = 77;
constexpr int exit_configuration = 78;

// The whole life of the daemon; returns the exit code.
int run_daemon(int argc, char** argv);
void print_configuration(const configuration_helper::ServerConfigurationManager& configuration);
// Writes the statistics file through a temporary file; returns the exit code
// (0, or 74 when it cannot be written on a writable file system).
int write_statistics_file(const nlohmann::json& statistics,
                          const configuration_helper::ServerConfigurationManager& configuration);

} // namespace persistency
