#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sqlite_wrapper/exceptions.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite_wrapper {

class StatementCache;

// Raises ExceptionDatabaseInvalid for results that mean a damaged file,
// ExceptionPhysicalStorageError for every other failure; returns for 0.
void check_error(int result, const std::string& message);

// One open SQLite connection, closed on destruction.
class Sqlite {
public:
    // An empty VFS name selects SQLite's default VFS.
    Sqlite(const std::string& path, const std::string& vfs_name, bool read_only);
    Sqlite(Sqlite&&) noexcept = default;
    Sqlite& operator=(Sqlite&&) noexcept = default;
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;
    ~Sqlite() = default;

    void exec(const std::string& sql) const;
    StatementCache create_stmt_cache() const;
    std::string db_filename() const;
    sqlite3* handle() const noexcept { return db.get(); }

private:
    void open_db(const std::string& path, const std::string& vfs_name, bool read_only);

    std::unique_ptr<sqlite3, std::function<void(sqlite3*)>> db;
};

// One prepared statement, finalised on destruction. Parameter indexes count
// from 1, column indexes from 0.
class SqliteStmt {
public:
    class Iterator {
    public:
        explicit Iterator(SqliteStmt* statement = nullptr) noexcept : stmt(statement) {}
        bool operator==(const Iterator& other) const noexcept { return stmt == other.stmt; }
        bool operator!=(const Iterator& other) const noexcept { return stmt != other.stmt; }
        SqliteStmt& operator*() const noexcept { return *stmt; }
        Iterator& operator++();

    private:
        SqliteStmt* stmt;
    };

    SqliteStmt(sqlite3_stmt* statement, sqlite3* connection);
    SqliteStmt(SqliteStmt&&) noexcept = default;
    SqliteStmt& operator=(SqliteStmt&&) noexcept = default;
    SqliteStmt(const SqliteStmt&) = delete;
    SqliteStmt& operator=(const SqliteStmt&) = delete;
    ~SqliteStmt() = default;

    // True while a row is available.
    bool step();
    // Runs a statement that is expected to produce no rows.
    void execute();
    void reset();
    // Back to the start for the next use. sqlite3_reset repeats the code of
    // a failed last step; that failure was raised by the step itself and
    // must not fail the statement's next, valid use.
    void rewind() noexcept;
    void clear_bindings();
    void bind_text(std::int16_t index, const std::string& text);
    void bind_blob(std::int16_t index, const void* data, std::size_t size);
    std::string column_text(std::int16_t index) const;
    std::int64_t column_int(std::int16_t index) const;
    std::vector<std::uint8_t> column_blob(std::int16_t index) const;

    Iterator begin();
    Iterator end() noexcept { return Iterator{}; }

private:
    void check_column_access(const char* operation) const;

    std::unique_ptr<sqlite3_stmt, std::function<void(sqlite3_stmt*)>> stmt;
    sqlite3* db;
};

// Prepared statements kept by SQL text for the life of the cache.
class StatementCache {
public:
    explicit StatementCache(const Sqlite& connection) : db(connection) {}
    StatementCache(StatementCache&&) noexcept = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() = default;

    // The statement for `sql`, reset and with cleared bindings; prepared on
    // first request. `label` names the statement in a preparation failure.
    SqliteStmt& get(const std::string& sql, const char* label = nullptr) const;

private:
    const Sqlite& db;
    mutable std::map<std::string, SqliteStmt> statements;
};

} // namespace sqlite_wrapper
