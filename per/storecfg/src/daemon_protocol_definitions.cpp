/*
 * Turns protocol words and update methods into their texts through two separate tables.
 * daemon_protocol_text() looks a word up in daemon_protocol_map(), while update_method_map()
 * stands on its own. Both tables are const once the first call has built them, so threads can read
 * them without a lock.
 */
#include "configuration_helper/daemon_protocol_definitions.h"

namespace configuration_helper::daemon_protocol_definitions {

// A new word needs a row here and one in the test, whose count of 39 must rise with it. Listing an
// enum value twice would raise no error: the map keeps just one of the rows.
const std::map<daemon_protocol_enum, std::string>& daemon_protocol_map()
{
    using w = daemon_protocol_enum;
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::map<daemon_protocol_enum, std::string>& table =
        *new const std::map<daemon_protocol_enum, std::string>{
            {w::response, "Response"},
            {w::ok, "Ok"},
            {w::nok, "Nok"},
            {w::key, "Key"},
            {w::data, "Data"},
            {w::cause, "Cause"},
            {w::command, "Command"},
            {w::update_method, "UpdateMethod"},
            {w::initial_data_hash, "InitialDataHash"},
            {w::is_read_only, "IsReadOnly"},
            {w::set_value, "SetValue"},
            {w::get_value, "GetValue"},
            {w::has_key, "HasKey"},
            {w::remove_all_keys, "RemoveAllKeys"},
            {w::remove_key, "RemoveKey"},
            {w::get_all_keys, "GetAllKeys"},
            {w::sync_to_local_storage, "SyncToLocalStorage"},
            {w::set_initial_value, "SetInitialValue"},
            {w::get_initial_data_hash, "GetInitialDataHash"},
            {w::set_initial_data_hash, "SetInitialDataHash"},
            {w::disconnect, "Disconnect"},
            {w::true_text, "true"},
            {w::false_text, "false"},
            {w::has, "Has"},
            {w::not_has, "Not has"},
            {w::type, "type"},
            {w::kvs, "kvs"},
            {w::app_id, "app_id"},
            {w::port_name, "port_name"},
            {w::flash_protection, "flash_protection"},
            {w::cache_enabled, "cache_enabled"},
            {w::flush_limit, "flush_limit"},
            {w::file_does_not_exist, "FileDoesNotExist"},
            {w::physical_storage_error, "PhysicalStorageError"},
            {w::fatal_storage_error, "FatalStorageError"},
            {w::file_is_not_writeable, "FileIsNotWriteable"},
            {w::write_limit_exceeded, "WriteLimitExceeded"},
            {w::database_already_in_use, "DatabaseAlreadyInUse"},
            {w::cannot_create_new_thread, "CannotCreateNewThread"},
        };
    return table;
}

// A value without a row, such as 200, gives an empty text rather than an exception.
const std::string& daemon_protocol_text(daemon_protocol_enum word)
{
    // find(), never operator[]: the table is shared between threads and must
    // not grow on a lookup.
    static const std::string& empty = *new const std::string();
    const auto& table = daemon_protocol_map();
    const auto found = table.find(word);
    // Both branches are const std::string lvalues, so the result refers to a lasting string. A
    // literal "" in place of the fallback would create a temporary and leave the caller with a
    // dangling reference.
    return found == table.end() ? empty : found->second;
}

// Looking up an unlisted value with at() throws std::out_of_range, unlike daemon_protocol_text().
const std::map<UpdateMethod, std::string>& update_method_map()
{
    static const std::map<UpdateMethod, std::string>& table = *new const std::map<UpdateMethod, std::string>{
        {UpdateMethod::overwrite, "Overwrite"},
        {UpdateMethod::keep_existing, "KeepExisting"},
        {UpdateMethod::delete_key, "Delete"},
    };
    return table;
}

} // namespace configuration_helper::daemon_protocol_definitions
