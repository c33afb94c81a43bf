/*
 * Supplies the key texts of the configuration as functions that return a reference to one lasting
 * string. The string is built on the first call, so a static object in another source file may ask
 * for a key while it is being constructed, whatever the order of static initialization. C++ lets
 * one thread do that construction while others wait, and later calls just return the reference.
 * The functions share no state and need no order of calls. The table in the test repeats the
 * texts, so a changed spelling must be changed there as well.
 */
#include "configuration/file/keys.h"

namespace configuration::file::keys {

// Every key text is made once and never destroyed: the application's
// threads may still read them while exit() destroys the statics.
const std::string& application_key()
{
    // The static is only a reference, so exit() has no destructor to run for it; a plain static
    // std::string would register one.
    static const std::string& text = *new const std::string{"application_id"};
    return text;
}

const std::string& socket_file_key()
{
    static const std::string& text = *new const std::string{"unix_domain_socket_path"};
    return text;
}

// This text ends in "name" while that of socket_file_key() ends in "path", though both functions
// speak of a file.
const std::string& com_socket_file_key()
{
    static const std::string& text = *new const std::string{"com_socket_name"};
    return text;
}

const std::string& com_socket_polling_timeout_key()
{
    static const std::string& text = *new const std::string{"com_socket_polling_timeout"};
    return text;
}

const std::string& db_base_key()
{
    static const std::string& text = *new const std::string{"database_base_dir"};
    return text;
}

const std::string& secondary_db_base_key()
{
    static const std::string& text = *new const std::string{"secondary_db_dir"};
    return text;
}

const std::string& secondary_app_configurations_key()
{
    static const std::string& text = *new const std::string{"secondary_db_apps"};
    return text;
}

const std::string& limits_key()
{
    static const std::string& text = *new const std::string{"limits"};
    return text;
}

// The function says port but the text says kvs, so a search for the function's wording does not
// find the entry in a configuration file.
const std::string& port_properties_key()
{
    static const std::string& text = *new const std::string{"kvs_properties"};
    return text;
}

const std::string& ports_key()
{
    static const std::string& text = *new const std::string{"ports"};
    return text;
}

const std::string& port_name_key()
{
    static const std::string& text = *new const std::string{"port_name"};
    return text;
}

const std::string& write_limits_key()
{
    static const std::string& text = *new const std::string{"write_limits"};
    return text;
}

const std::string& hard_limit_key()
{
    static const std::string& text = *new const std::string{"hard"};
    return text;
}

const std::string& soft_limit_key()
{
    static const std::string& text = *new const std::string{"soft"};
    return text;
}

// The text begins with "caching", unlike "cache_enabled" and "cache_size".
const std::string& cache_settings_key()
{
    static const std::string& text = *new const std::string{"caching_settings"};
    return text;
}

const std::string& kvsbackend_key()
{
    static const std::string& text = *new const std::string{"kvsbackend"};
    return text;
}

const std::string& initial_data_key()
{
    static const std::string& text = *new const std::string{"initial_data"};
    return text;
}

const std::string& cache_enabled_key()
{
    static const std::string& text = *new const std::string{"cache_enabled"};
    return text;
}

// The text is "flush_limit", not "cache_limit". The daemon protocol table has a word with the same
// text but its own copy, so a change to one does not reach the other.
const std::string& cache_limit_key()
{
    static const std::string& text = *new const std::string{"flush_limit"};
    return text;
}

const std::string& db_path_key()
{
    static const std::string& text = *new const std::string{"db_path"};
    return text;
}

const std::string& flash_protection_key()
{
    static const std::string& text = *new const std::string{"flash_protection"};
    return text;
}

const std::string& cache_size_key()
{
    static const std::string& text = *new const std::string{"cache_size"};
    return text;
}

const std::string& default_cache_usage_key()
{
    static const std::string& text = *new const std::string{"default_cache_usage"};
    return text;
}

// This text has a "kvs_" prefix and underscores between its words, whereas "fileproxymappings" and
// "kvsdbmappings" are written without any.
const std::string& initialdatamappings_key()
{
    static const std::string& text = *new const std::string{"kvs_initial_data_mappings"};
    return text;
}

const std::string& fileproxymappings_key()
{
    static const std::string& text = *new const std::string{"fileproxymappings"};
    return text;
}

const std::string& kvsdbmappings_key()
{
    static const std::string& text = *new const std::string{"kvsdbmappings"};
    return text;
}

const std::string& stats_key()
{
    static const std::string& text = *new const std::string{"stats"};
    return text;
}

// The text says sqlite where the function says database; enable_database_safe_append_key() differs
// from its text in the same way.
const std::string& enable_database_without_rowid_key()
{
    static const std::string& text = *new const std::string{"enable_sqlite_without_rowid"};
    return text;
}

const std::string& enable_stats_journaling_key()
{
    static const std::string& text = *new const std::string{"enable_stats_journaling"};
    return text;
}

const std::string& enable_database_safe_append_key()
{
    static const std::string& text = *new const std::string{"enable_sqlite_iocap_safe_append"};
    return text;
}

const std::string& instance_id_key()
{
    static const std::string& text = *new const std::string{"instance_id"};
    return text;
}

const std::string& path_key()
{
    static const std::string& text = *new const std::string{"path"};
    return text;
}

const std::string& shortname_key()
{
    static const std::string& text = *new const std::string{"shortname"};
    return text;
}

const std::string& files_key()
{
    static const std::string& text = *new const std::string{"files"};
    return text;
}

} // namespace configuration::file::keys
