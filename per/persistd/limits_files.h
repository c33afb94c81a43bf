#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "statistics_keeper.h"

namespace configuration_helper {
class ServerConfigurationManager;
}

namespace persistency {

// Accepted limits files of the folder, in listing order; null when none.
nlohmann::json read_limits_files(const std::string& limits_folder);
bool is_limits_port_entry(const std::string& path, const nlohmann::json& port_entry);
// Limits per port; the first entry read for a port wins.
Statistics_table read_limits_table(const nlohmann::json& limits);
Port_key port_key_of(const nlohmann::json& entry, const nlohmann::json& port_entry);
nlohmann::json record_to_json(const Statistics_record& record, const std::string& application_id,
                              const std::string& port_name);
// The statistics file (or its previous version); null when there is none or
// it is not valid JSON.
nlohmann::json read_previous_statistics(const configuration_helper::ServerConfigurationManager& configuration);

} // namespace persistency
