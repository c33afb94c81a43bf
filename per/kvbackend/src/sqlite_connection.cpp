#include <sqlite3.h>

#include <string>

#include "sqlite_wrapper/sqlite.h"

namespace sqlite_wrapper {

void check_error(int result, const std::string& message)
{
    if (result == SQLITE_OK) {
        return;
    }
    // Only a damaged file justifies deleting the database. An I/O error
    // (full disk, failing medium, lost permission) leaves the file as it is,
    // so it is reported like any other failure.
    switch (result & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        throw ExceptionDatabaseInvalid(std::to_string(result));
    default:
        throw ExceptionPhysicalStorageError(message + " error_code: " + std::to_string(result));
    }
}

Sqlite::Sqlite(const std::string& path, const std::string& vfs_name, bool read_only)
{
    open_db(path, vfs_name, read_only);
}

void Sqlite::open_db(const std::string& path, const std::string& vfs_name, bool read_only)
{
    int const flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* handle = nullptr;
    int const result = sqlite3_open_v2(path.c_str(), &handle, flags, vfs_name.empty() ? nullptr : vfs_name.c_str());
    // Owned before the check, so a failed open still closes its handle.
    db = std::unique_ptr<sqlite3, std::function<void(sqlite3*)>>(handle, [](sqlite3* h) { sqlite3_close(h); });
    check_error(result, "sqlite3_open_v2(" + path + ")" + sqlite3_errstr(result));
}

void Sqlite::exec(const std::string& sql) const
{
    char* error_text = nullptr;
    int const result = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error_text);
    std::string const message = error_text != nullptr ? std::string(error_text) : std::string();
    sqlite3_free(error_text);
    check_error(result, "sqlite3_exec(" + sql + "): failed with message: " + message);
}

StatementCache Sqlite::create_stmt_cache() const { return StatementCache(*this); }

std::string Sqlite::db_filename() const
{
    const char* name = sqlite3_db_filename(db.get(), "main");
    return name != nullptr ? std::string(name) : std::string();
}

} // namespace sqlite_wrapper
