#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Owning wrappers of an SQLite connection and its prepared statements. Every
// SQLite failure becomes an ExceptionPhysicalStorageError whose text names the
// call and carries SQLite's description of the result code.
namespace ara::per {

class SqliteStmt;
class StatementCache;

class Sqlite {
public:
    // Opens (read-write, create) the database at the path.
    static Sqlite create_db(const std::string& path);
    explicit Sqlite(const std::string& path);

    Sqlite(Sqlite&&) noexcept = default;
    Sqlite& operator=(Sqlite&&) noexcept = default;
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;
    ~Sqlite();

    void exec(const std::string& sql) const;
    // A new, empty cache bound to this connection.
    StatementCache statementCache() const;
    // File name of the database "main"; empty when SQLite reports none.
    std::string dbFilename() const;
    sqlite3* handle() const noexcept { return m_db.get(); }

private:
    std::unique_ptr<sqlite3, std::function<void(sqlite3*)>> m_db;
};

class SqliteStmt {
public:
    // Columns count from 0, parameters from 1, as in SQLite.
    using Index = std::int16_t;

    class Iterator {
    public:
        explicit Iterator(SqliteStmt* statement) noexcept : m_statement(statement) {}
        Iterator& operator++();
        SqliteStmt& operator*() const { return *m_statement; }
        bool operator==(const Iterator& other) const noexcept { return m_statement == other.m_statement; }
        bool operator!=(const Iterator& other) const noexcept { return m_statement != other.m_statement; }

    private:
        SqliteStmt* m_statement;
    };

    SqliteStmt(sqlite3_stmt* statement, sqlite3* db);
    SqliteStmt(SqliteStmt&&) noexcept = default;
    SqliteStmt& operator=(SqliteStmt&&) noexcept = default;
    SqliteStmt(const SqliteStmt&) = delete;
    SqliteStmt& operator=(const SqliteStmt&) = delete;
    ~SqliteStmt();

    // True when a row is current, false when the statement is done.
    bool step();
    // Keeps the bindings.
    void reset();
    // Back to before the first row, whatever the last step reported.
    void rewind() noexcept;
    void clear_bindings() const;
    void bind_int(Index index, std::int64_t value);
    void bind_double(Index index, double value);
    void bind_text(Index index, const std::string& value);
    void bind_blob(Index index, const std::uint8_t* data, std::size_t size);
    // Valid only while a row is current. NULL reads as 0, 0.0 or "".
    std::int64_t column_int(Index index) const;
    double column_double(Index index) const;
    std::string column_text(Index index) const;
    std::vector<std::uint8_t> column_blob(Index index) const;

    // Steps once, so the first row (if any) is current.
    Iterator begin();
    Iterator end();
    // Steps until SQLite reports done, then rewinds (the bindings stay).
    void execute();

private:
    void check_row(const char* prefix) const;

    std::unique_ptr<sqlite3_stmt, std::function<void(sqlite3_stmt*)>> m_statement;
    sqlite3* m_db;
};

// Prepared statements kept by their exact SQL text; no eviction.
class StatementCache {
public:
    // Bound to the connection handle, which stays put when its owner moves.
    explicit StatementCache(const Sqlite& db) noexcept : m_db(db.handle()) {}
    // The statement reset and with every parameter NULL. The reference stays
    // valid for the cache's lifetime.
    SqliteStmt& get(const std::string& sql) const;

private:
    sqlite3* m_db;
    mutable std::map<std::string, SqliteStmt> m_statements;
};

SqliteStmt prepare(sqlite3* db, const std::string& sql);

} // namespace ara::per
