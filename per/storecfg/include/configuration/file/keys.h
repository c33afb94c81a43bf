/*
 * Gives code that handles these files one shared spelling per key, so that callers name a function
 * instead of repeating a literal. A misspelt function name fails to compile, where a misspelt
 * literal would just miss its entry. The results are references to const strings, so a lookup
 * needs no copy.
 */
#pragma once

#include <string>

// Key texts of the persistency client and daemon configuration files and of
// the limits files. Each function returns a process-wide constant built on
// first use.
namespace configuration::file::keys {

// Building on first use lets static initializers in other source files call these without relying
// on initialization order.
const std::string& application_key();
const std::string& socket_file_key();
const std::string& com_socket_file_key();
const std::string& com_socket_polling_timeout_key();
const std::string& db_base_key();
const std::string& secondary_db_base_key();
const std::string& secondary_app_configurations_key();
const std::string& limits_key();
const std::string& port_properties_key();
const std::string& ports_key();
const std::string& port_name_key();
const std::string& write_limits_key();
const std::string& hard_limit_key();
const std::string& soft_limit_key();
const std::string& cache_settings_key();
const std::string& kvsbackend_key();
const std::string& initial_data_key();
const std::string& cache_enabled_key();
const std::string& cache_limit_key();
const std::string& db_path_key();
const std::string& flash_protection_key();
// Has the same type as cache_limit_key(), so the compiler can't notice one used for the other.
const std::string& cache_size_key();
const std::string& default_cache_usage_key();
const std::string& initialdatamappings_key();
const std::string& fileproxymappings_key();
const std::string& kvsdbmappings_key();
const std::string& stats_key();
const std::string& enable_database_without_rowid_key();
const std::string& enable_stats_journaling_key();
const std::string& enable_database_safe_append_key();
const std::string& instance_id_key();
const std::string& path_key();
const std::string& shortname_key();
const std::string& files_key();

} // namespace configuration::file::keys
