/*
 * Compares the key functions with a separately written table of texts, then calls them again to
 * see that the address stays the same.
 */
#include "configuration/file/keys.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace keys = configuration::file::keys;

TEST(ConfigurationKeys, EveryFunctionReturnsItsKeyText)
{
    // The texts are spelled out here so that an accidental change in a key function fails the test
    // instead of making existing configuration entries go unrecognized. The loop sees only what is
    // listed, so a new key needs its own row. The function type must keep returning a reference:
    // with a plain std::string result, taking the address in the loop would not compile.
    const std::vector<std::pair<std::function<const std::string&()>, std::string>> table{
        {keys::application_key, "application_id"},
        {keys::socket_file_key, "unix_domain_socket_path"},
        {keys::com_socket_file_key, "com_socket_name"},
        {keys::com_socket_polling_timeout_key, "com_socket_polling_timeout"},
        {keys::db_base_key, "database_base_dir"},
        {keys::secondary_db_base_key, "secondary_db_dir"},
        {keys::secondary_app_configurations_key, "secondary_db_apps"},
        {keys::limits_key, "limits"},
        {keys::port_properties_key, "kvs_properties"},
        {keys::ports_key, "ports"},
        {keys::port_name_key, "port_name"},
        {keys::write_limits_key, "write_limits"},
        {keys::hard_limit_key, "hard"},
        {keys::soft_limit_key, "soft"},
        {keys::cache_settings_key, "caching_settings"},
        {keys::kvsbackend_key, "kvsbackend"},
        {keys::initial_data_key, "initial_data"},
        {keys::cache_enabled_key, "cache_enabled"},
        {keys::cache_limit_key, "flush_limit"},
        {keys::db_path_key, "db_path"},
        {keys::flash_protection_key, "flash_protection"},
        {keys::cache_size_key, "cache_size"},
        {keys::default_cache_usage_key, "default_cache_usage"},
        {keys::initialdatamappings_key, "kvs_initial_data_mappings"},
        {keys::fileproxymappings_key, "fileproxymappings"},
        {keys::kvsdbmappings_key, "kvsdbmappings"},
        {keys::stats_key, "stats"},
        {keys::enable_database_without_rowid_key, "enable_sqlite_without_rowid"},
        {keys::enable_stats_journaling_key, "enable_stats_journaling"},
        {keys::enable_database_safe_append_key, "enable_sqlite_iocap_safe_append"},
        {keys::instance_id_key, "instance_id"},
        {keys::path_key, "path"},
        {keys::shortname_key, "shortname"},
        {keys::files_key, "files"},
    };
    // Equal text alone would also pass if a function built a new string on a later call; comparing
    // the addresses rules that out.
    for (const auto& [function, text] : table) {
        EXPECT_EQ(function(), text);
        // One process-wide constant per key.
        EXPECT_EQ(&function(), &function());
    }
}
