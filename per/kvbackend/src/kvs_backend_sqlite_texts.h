#pragma once

#include <string>

// Texts and small helpers shared by the two halves of the database backend.
namespace kvs_backend::detail {

inline std::string location_prefix(const char* file, int line)
{
    return std::string(file) + " : " + std::to_string(line) + " : ";
}

inline std::string not_found_text(const std::string& prefix, const std::string& operation, const std::string& path)
{
    return prefix + operation + "() Datatabase requested: " + path +
        " is not found and will not be created (PSE51 requirement). Please create an " +
        "empty file to the wanted location.";
}

inline std::string corruption_text(const std::string& code)
{
    return "Halvitra Persistency Database Error / File corruption encountered! Database file WILL BE DELETED and "
           "the database contents RESET! SQLite error code: " +
        code;
}

inline const std::string sql_get_all_keys = "SELECT DISTINCT key FROM kvs_db;";
inline const std::string sql_has_key = "SELECT DISTINCT key FROM kvs_db WHERE key = ?;";
inline const std::string sql_get_value = "SELECT value FROM kvs_db where key = ?;";
inline const std::string sql_set_value = "INSERT OR REPLACE INTO kvs_db VALUES (?,0,?);";
inline const std::string sql_remove_key = "DELETE FROM kvs_db WHERE key = ?;";
inline const std::string sql_remove_all_keys = "DELETE FROM kvs_db;";
inline const std::string sql_meta_get = "SELECT * FROM metadata where key = ?;";
inline const std::string sql_meta_set = "INSERT OR REPLACE INTO metadata VALUES (?,?);";
inline const std::string sql_begin = "BEGIN TRANSACTION;";
inline const std::string sql_commit = "COMMIT;";
inline const std::string sql_rollback = "ROLLBACK;";
inline const std::string sql_page_size = "PRAGMA page_size";

} // namespace kvs_backend::detail
