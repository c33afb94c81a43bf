#include "sqlite_wrapper.h"

#include <sqlite3.h>

#include "ara/per/exceptions.h"
#include "kvs_log.h"

namespace ara::per {

namespace {

// Another connection of the file (another storage of it, another process)
// may hold its lock for a write: waited for this long rather than failed at
// once.
constexpr int busy_timeout_ms = 5000;

void check(int result, const std::string& context)
{
    if (result != SQLITE_OK) {
        throw ExceptionPhysicalStorageError(context + ": " + sqlite3_errstr(result));
    }
}

} // namespace

Sqlite Sqlite::create_db(const std::string& path) { return Sqlite(path); }

Sqlite::Sqlite(const std::string& path) : m_db(nullptr, [](sqlite3* db) { sqlite3_close(db); })
{
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before the result is examined: a failed open still releases it.
    m_db.reset(db);
    check(result, "sqlite3_open_v2(" + path + ") ");
    check(sqlite3_busy_timeout(db, busy_timeout_ms), "sqlite3_busy_timeout(" + path + ") ");
}

Sqlite::~Sqlite() = default;

void Sqlite::exec(const std::string& sql) const
{
    char* message = nullptr;
    const int result = sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    check(result, "sqlite3_exec(" + sql + "): failed with message: " + text);
}

StatementCache Sqlite::statementCache() const { return StatementCache(*this); }

std::string Sqlite::dbFilename() const
{
    const char* name = sqlite3_db_filename(m_db.get(), "main");
    return name != nullptr ? name : "";
}

SqliteStmt prepare(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    SqliteStmt owned(statement, db);
    check(result, "sqlite_prepare_v2(" + sql + ")");
    return owned;
}

SqliteStmt::SqliteStmt(sqlite3_stmt* statement, sqlite3* db)
    : m_statement(statement, [](sqlite3_stmt* s) { sqlite3_finalize(s); }), m_db(db)
{}

SqliteStmt::~SqliteStmt() = default;

bool SqliteStmt::step()
{
    const int result = sqlite3_step(m_statement.get());
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    throw ExceptionPhysicalStorageError(std::string("sqlite3_step(): ") + sqlite3_errstr(result));
}

void SqliteStmt::reset() { check(sqlite3_reset(m_statement.get()), "sqlite3_reset()"); }

void SqliteStmt::rewind() noexcept
{
    // sqlite3_reset repeats the code of a failed last step; that failure was
    // reported by the step itself and must not fail the statement's next use.
    (void)sqlite3_reset(m_statement.get());
}

void SqliteStmt::clear_bindings() const
{
    check(sqlite3_clear_bindings(m_statement.get()), "sqlite3_clear_bindings()");
}

void SqliteStmt::bind_int(Index index, std::int64_t value)
{
    check(sqlite3_bind_int64(m_statement.get(), index, value), "sqlite_bind_int()");
}

void SqliteStmt::bind_double(Index index, double value)
{
    check(sqlite3_bind_double(m_statement.get(), index, value), "sqlite_bind_double()");
}

void SqliteStmt::bind_text(Index index, const std::string& value)
{
    check(sqlite3_bind_text64(m_statement.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
          "sqlite_bind_text(" + value + ")");
}

void SqliteStmt::bind_blob(Index index, const std::uint8_t* data, std::size_t size)
{
    // SQLite binds a null pointer as NULL; an empty blob needs a non-null one.
    static const std::uint8_t empty = 0;
    check(sqlite3_bind_blob64(m_statement.get(), index, size == 0 ? &empty : data, size, SQLITE_TRANSIENT),
          "sqlite_bind_blob()");
}

void SqliteStmt::check_row(const char* prefix) const
{
    const int code = sqlite3_errcode(m_db);
    if (code != SQLITE_ROW) {
        throw ExceptionPhysicalStorageError(std::string(prefix) + sqlite3_errstr(code));
    }
}

std::int64_t SqliteStmt::column_int(Index index) const
{
    const std::int64_t value = sqlite3_column_int64(m_statement.get(), index);
    check_row("sqlite3_column_int64(): ");
    return value;
}

double SqliteStmt::column_double(Index index) const
{
    const double value = sqlite3_column_double(m_statement.get(), index);
    check_row("sqlite3_column_double(): ");
    return value;
}

std::string SqliteStmt::column_text(Index index) const
{
    const auto* text = sqlite3_column_text(m_statement.get(), index);
    check_row("sqlite3_column_text(): ");
    if (text == nullptr) {
        detail::log_error("sqlite3_column_text(): Field is NULL, returning empty string.");
        return {};
    }
    const int size = sqlite3_column_bytes(m_statement.get(), index);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> SqliteStmt::column_blob(Index index) const
{
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_statement.get(), index));
    if (data == nullptr) {
        // NULL field or zero-length blob, or a failure: the connection's last
        // code tells them apart.
        const int code = sqlite3_errcode(m_db);
        if (code == SQLITE_ROW) {
            return {};
        }
        check(code == SQLITE_OK ? SQLITE_ERROR : code, "sqlite3_column_blob()");
    }
    const int size = sqlite3_column_bytes(m_statement.get(), index);
    return std::vector<std::uint8_t>(data, data + size);
}

SqliteStmt::Iterator& SqliteStmt::Iterator::operator++()
{
    if (m_statement != nullptr && !m_statement->step()) {
        m_statement = nullptr;
    }
    return *this;
}

SqliteStmt::Iterator SqliteStmt::begin()
{
    Iterator it(this);
    ++it;
    return it;
}

SqliteStmt::Iterator SqliteStmt::end() { return Iterator(nullptr); }

void SqliteStmt::execute()
{
    for (auto it = begin(); it != end(); ++it) {}
    // Done, but not finished until reset: it would hold its lock on the file
    // against the other connections until its next use.
    rewind();
}

SqliteStmt& StatementCache::get(const std::string& sql) const
{
    const auto found = m_statements.find(sql);
    if (found != m_statements.end()) {
        found->second.rewind();
        found->second.clear_bindings();
        return found->second;
    }
    return m_statements.emplace(sql, prepare(m_db, sql)).first->second;
}

} // namespace ara::per
