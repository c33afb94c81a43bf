#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

// Words of the persistency daemon protocol: member names and fixed member
// values of every message exchanged between the daemon backend of the
// key-value storage and the persistency daemon.
namespace configuration_helper::daemon_protocol_definitions {

enum class daemon_protocol_enum : std::uint8_t {
    response = 0, // "Response"
    ok = 1, // "Ok"
    nok = 2, // "Nok"
    key = 3, // "Key"
    data = 4, // "Data"
    cause = 5, // "Cause"
    command = 6, // "Command"
    update_method = 7, // "UpdateMethod"
    initial_data_hash = 8, // "InitialDataHash"
    is_read_only = 9, // "IsReadOnly"
    set_value = 10, // "SetValue"
    get_value = 11, // "GetValue"
    has_key = 12, // "HasKey"
    remove_all_keys = 13, // "RemoveAllKeys"
    remove_key = 14, // "RemoveKey"
    get_all_keys = 15, // "GetAllKeys"
    sync_to_local_storage = 16, // "SyncToLocalStorage"
    set_initial_value = 17, // "SetInitialValue"
    get_initial_data_hash = 18, // "GetInitialDataHash"
    set_initial_data_hash = 19, // "SetInitialDataHash"
    disconnect = 20, // "Disconnect"
    true_text = 21, // "true" (a JSON string, not a literal)
    false_text = 22, // "false"
    has = 23, // "Has"
    not_has = 24, // "Not has"
    type = 25, // "type"
    kvs = 26, // "kvs"
    app_id = 27, // "app_id"
    port_name = 28, // "port_name"
    flash_protection = 29, // "flash_protection"
    cache_enabled = 30, // "cache_enabled"
    flush_limit = 31, // "flush_limit"
    file_does_not_exist = 32, // "FileDoesNotExist"
    physical_storage_error = 33, // "PhysicalStorageError"
    fatal_storage_error = 34, // "FatalStorageError"
    file_is_not_writeable = 35, // "FileIsNotWriteable"
    write_limit_exceeded = 36, // "WriteLimitExceeded"
    database_already_in_use = 37, // "DatabaseAlreadyInUse"
    cannot_create_new_thread = 38, // "CannotCreateNewThread"
    // Not a word: what a text that names no word reads as. Never equal to
    // any of the words above.
    unknown = 39,
};

// The process-wide table of the 39 words and their texts; built once,
// read-only afterwards, safe to share between threads.
const std::map<daemon_protocol_enum, std::string>& daemon_protocol_map();

// Text of a word; the empty text for a value outside the table.
const std::string& daemon_protocol_text(daemon_protocol_enum word);

// "GetAllKeys" ends each key with a line feed, so a key holding one would
// come back as two: such a key is refused where it would be stored.
inline bool key_fits_key_list(const std::string& key) { return key.find('\n') == std::string::npos; }

// Why such a key was refused, for logs and errors.
inline constexpr const char* key_with_line_feed_text =
    "the key holds a line feed, which the daemon's key list cannot carry";

// How the daemon applies one initial value.
enum class UpdateMethod : std::uint8_t {
    overwrite = 0, // "Overwrite"
    keep_existing = 1, // "KeepExisting"
    delete_key = 2, // "Delete"
};

// Texts of the update methods; at() of another value raises std::out_of_range.
const std::map<UpdateMethod, std::string>& update_method_map();

// Exact (case-sensitive) mapping of an update method text.
inline UpdateMethod update_method_str_to_enum(const std::string& text)
{
    if (text == "Overwrite") {
        return UpdateMethod::overwrite;
    }
    if (text == "KeepExisting") {
        return UpdateMethod::keep_existing;
    }
    if (text == "Delete") {
        return UpdateMethod::delete_key;
    }
    throw std::out_of_range("update_method_str_to_enum(): unexpected update method for initial data: " + text);
}

} // namespace configuration_helper::daemon_protocol_definitions
