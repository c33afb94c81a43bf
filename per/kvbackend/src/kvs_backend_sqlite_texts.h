/*
 * Builds the backend's message texts and holds the SQL it runs against two tables, kvs_db for the
 * stored pairs and metadata for values kept beside them. The helpers only assemble strings and
 * keep no state. A statement text also serves as the lookup key in the statement cache, so sharing
 * one constant lets its users share one prepared statement.
 */
#pragma once

#include <string>

// Texts and small helpers shared by the two halves of the database backend.
namespace kvs_backend::detail {

inline std::string location_prefix(const char* file, int line)
{
    // The trailing separator lets a message follow directly: "a.cpp" and 12 give "a.cpp : 12 : ".
    return std::string(file) + " : " + std::to_string(line) + " : ";
}

inline std::string not_found_text(const std::string& prefix, const std::string& operation, const std::string& path)
{
    // Nothing is inserted after prefix, so it must bring its own separator.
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

// The statements, never destroyed: a connection's thread may still run while
// exit() destroys the statics.
inline const std::string& sql_get_all_keys = *new const std::string("SELECT DISTINCT key FROM kvs_db;");
inline const std::string& sql_has_key = *new const std::string("SELECT DISTINCT key FROM kvs_db WHERE key = ?;");
inline const std::string& sql_get_value = *new const std::string("SELECT value FROM kvs_db where key = ?;");
// Parameter 2 fills the third column, as the second is fixed at 0. REPLACE overwrites a row only
// where a uniqueness constraint conflicts.
inline const std::string& sql_set_value = *new const std::string("INSERT OR REPLACE INTO kvs_db VALUES (?,0,?);");
inline const std::string& sql_remove_key = *new const std::string("DELETE FROM kvs_db WHERE key = ?;");
inline const std::string& sql_remove_all_keys = *new const std::string("DELETE FROM kvs_db;");
// Columns arrive in table order, so readers depend on the layout of metadata.
inline const std::string& sql_meta_get = *new const std::string("SELECT * FROM metadata where key = ?;");
inline const std::string& sql_meta_set = *new const std::string("INSERT OR REPLACE INTO metadata VALUES (?,?);");
inline const std::string& sql_begin = *new const std::string("BEGIN TRANSACTION;");
inline const std::string& sql_commit = *new const std::string("COMMIT;");
inline const std::string& sql_rollback = *new const std::string("ROLLBACK;");
inline const std::string& sql_page_size = *new const std::string("PRAGMA page_size");

} // namespace kvs_backend::detail
