/*
 * Wraps prepared SQLite statements and turns failed results into exceptions through check_error. A
 * caller fetches a statement from the cache by its SQL text, binds parameters counted from 1, then
 * executes or iterates it and reads columns counted from 0. An iterator only points at its
 * statement, so iterators of one statement share a single cursor. Fetching the same SQL again
 * rewinds that cursor and clears the bindings, so finish with a statement before requesting it
 * again.
 */
#include <sqlite3.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"
#include "oz/plk/core/overflow_message.h"
#include "sqlite_wrapper/sqlite.h"

namespace sqlite_wrapper {

namespace {

// SQLite takes lengths as int; longer texts and blobs are refused before
// SQLite sees them.
void check_length(std::size_t length)
{
    // 2147483647 passes and 2147483648 is refused, so the later casts to int keep the value.
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::overflow_error(oz::plk::core::detail::get_overflow_message(length));
    }
}

} // namespace

// Owns the statement and finalizes it, but only borrows the connection, which must outlive it.
SqliteStmt::SqliteStmt(sqlite3_stmt* statement, sqlite3* connection)
    : stmt(statement, [](sqlite3_stmt* s) { sqlite3_finalize(s); }), db(connection)
{}

bool SqliteStmt::step()
{
    int const result = sqlite3_step(stmt.get());
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    check_error(result, std::string("sqlite3_step(): ") + sqlite3_errstr(result));
    // Reached only for SQLITE_OK, since check_error throws on everything else.
    return false;
}

void SqliteStmt::execute()
{
    // begin() takes the first step, so an INSERT has already run when the loop body is skipped.
    // Unexpected rows are logged and stepped through to the end.
    for (auto it = begin(); it != end(); ++it) {
        configuration_helper::get_logger().LogDebug() << "Execute called on a statement that results in rows.";
    }
}

void SqliteStmt::reset()
{
    // sqlite3_reset repeats the error of the last failed step, so this can throw for a failure
    // already reported.
    int const result = sqlite3_reset(stmt.get());
    check_error(result, std::string("sqlite3_reset(): ") + sqlite3_errstr(result));
}

// Ignores that repeated error, which lets the cache reuse a statement whose last run failed.
void SqliteStmt::rewind() noexcept { (void)sqlite3_reset(stmt.get()); }

void SqliteStmt::clear_bindings()
{
    int const result = sqlite3_clear_bindings(stmt.get());
    check_error(result, std::string("sqlite3_clear_bindings(): ") + sqlite3_errstr(result));
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away. The explicit
// length keeps embedded zero bytes.
void SqliteStmt::bind_text(std::int16_t index, const std::string& text)
{
    check_length(text.size());
    int const result =
        sqlite3_bind_text(stmt.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    check_error(result, "sqlite_bind_text(" + text + ")" + sqlite3_errstr(result));
}

// A null data pointer binds SQL NULL, which can happen with an empty vector.
void SqliteStmt::bind_blob(std::int16_t index, const void* data, std::size_t size)
{
    check_length(size);
    int const result = sqlite3_bind_blob(stmt.get(), index, data, static_cast<int>(size), SQLITE_TRANSIENT);
    check_error(result, std::string("sqlite_bind_blob()") + sqlite3_errstr(result));
}

// Column reads return no error code, so the connection is asked afterwards. Its code is shared by
// all its statements, so read columns right after their own step.
void SqliteStmt::check_column_access(const char* operation) const
{
    int const result = sqlite3_errcode(db);
    if (result != SQLITE_ROW) {
        check_error(result, std::string(operation) + sqlite3_errstr(result));
    }
}

std::string SqliteStmt::column_text(std::int16_t index) const
{
    const unsigned char* text = sqlite3_column_text(stmt.get(), index);
    check_column_access("sqlite3_column_text(): ");
    if (text == nullptr) {
        configuration_helper::get_logger().LogError()
            << "sqlite3_column_text(): Field is NULL, returning empty string.";
        return {};
    }
    // The size is asked after the text, because fetching the text may convert the value and change
    // its length.
    int const size = sqlite3_column_bytes(stmt.get(), index);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t SqliteStmt::column_int(std::int16_t index) const
{
    std::int64_t const value = sqlite3_column_int64(stmt.get(), index);
    check_column_access("sqlite3_column_int64(): ");
    return value;
}

std::vector<std::uint8_t> SqliteStmt::column_blob(std::int16_t index) const
{
    const void* data = sqlite3_column_blob(stmt.get(), index);
    check_column_access("sqlite3_column_blob(): ");
    // SQLite also returns null for a zero-length blob, so a stored empty value takes this path and
    // is logged too.
    if (data == nullptr) {
        configuration_helper::get_logger().LogError()
            << "sqlite3_column_blob(): Field is NULL, returning empty vector.";
        return {};
    }
    int const size = sqlite3_column_bytes(stmt.get(), index);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// Steps without rewinding, so a statement already partly read continues from its current row.
SqliteStmt::Iterator SqliteStmt::begin()
{
    Iterator first(this);
    ++first;
    return first;
}

SqliteStmt::Iterator& SqliteStmt::Iterator::operator++()
{
    // A null pointer marks the end, and incrementing it again does nothing.
    if (stmt != nullptr && !stmt->step()) {
        stmt = nullptr;
    }
    return *this;
}

SqliteStmt& StatementCache::get(const std::string& sql, const char* label) const
{
    // The match is on the exact text; a difference in spacing prepares a second statement.
    auto found = statements.find(sql);
    if (found != statements.end()) {
        found->second.rewind();
        // Rewinding alone keeps old parameter values, so they are cleared separately.
        found->second.clear_bindings();
        return found->second;
    }
    check_length(sql.size());
    sqlite3_stmt* handle = nullptr;
    int const result = sqlite3_prepare_v2(db.handle(), sql.c_str(), static_cast<int>(sql.size()), &handle, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_finalize(handle);
        if (label != nullptr) {
            // Always throws here, as result is not SQLITE_OK; the message below with the full SQL
            // is for calls without a label.
            check_error(result, std::string(label) + " preparation failed ");
        }
        check_error(result, "sqlite_prepare_v2(" + sql + ") failed ");
    }
    return statements.emplace(sql, SqliteStmt(handle, db.handle())).first->second;
}

} // namespace sqlite_wrapper
