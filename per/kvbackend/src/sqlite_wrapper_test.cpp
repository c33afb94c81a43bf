/*
 * Runs the SQLite wrapper against real database files in a temporary directory and checks results,
 * exact error texts and log entries. The fixture supplies a path at which no database exists yet,
 * and each test opens its own connections there. Expected texts are spelled out in full, so
 * rewording a message in the wrapper requires a change here as well. The result code tests need no
 * file and call check_error directly.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <string>

#include "sqlite_wrapper/sqlite.h"
#include "test_support.h"

namespace {

using kvbackend_test::Log_capture;
using kvbackend_test::Temp_dir;
using sqlite_wrapper::ExceptionDatabaseInvalid;
using sqlite_wrapper::ExceptionPhysicalStorageError;
using sqlite_wrapper::Sqlite;
using sqlite_wrapper::SqliteStmt;

// Returns the message of the expected exception type E. Any other type escapes and fails the test,
// while no exception at all records a failure and gives an empty text.
template <typename E>
std::string text_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected exception not raised";
    return {};
}

// Pairs a result code with the exception it must cause: ExceptionDatabaseInvalid if damaged is
// true, otherwise ExceptionPhysicalStorageError.
struct Classification {
    int code;
    bool damaged;
};

TEST(SqliteWrapperCheckError, ClassifiesResultCodes)
{
    EXPECT_NO_THROW(sqlite_wrapper::check_error(SQLITE_OK, "ignored"));
    // The extended code is 11 + 256 = 267; its low byte is 11, so it counts as corruption.
    // SQLITE_ROW is listed because check_error accepts SQLITE_OK alone, which is why step() sorts
    // out rows before calling it.
    const Classification cases[] = {
        {SQLITE_CORRUPT, true},
        {SQLITE_NOTADB, true},
        {SQLITE_CORRUPT | (1 << 8), true}, // extended corruption code
        // A plain I/O error says nothing about the file's content.
        {SQLITE_IOERR, false},
        {SQLITE_IOERR_WRITE, false},
        {SQLITE_ERROR, false},
        {SQLITE_BUSY, false},
        {SQLITE_READONLY, false},
        {SQLITE_FULL, false},
        {SQLITE_CANTOPEN, false},
        {SQLITE_TOOBIG, false},
        {SQLITE_ROW, false},
    };
    for (const auto& c : cases) {
        // Adds the code to a failure message, since all cases share the same assertions.
        SCOPED_TRACE(c.code);
        if (c.damaged) {
            // The text is the bare number with the extended bits kept, so 267 is expected and not
            // 11.
            EXPECT_EQ(text_of<ExceptionDatabaseInvalid>([&] { sqlite_wrapper::check_error(c.code, "msg"); }),
                      std::to_string(c.code));
        } else {
            EXPECT_EQ(text_of<ExceptionPhysicalStorageError>([&] { sqlite_wrapper::check_error(c.code, "msg"); }),
                      "msg error_code: " + std::to_string(c.code));
        }
    }
}

TEST(SqliteWrapperCheckError, ExceptionsAreStdExceptionsButNotRuntimeErrors)
{
    ExceptionPhysicalStorageError physical("a");
    ExceptionDatabaseInvalid invalid("b");
    // Going through std::exception lets the dynamic_cast look for a runtime_error base at run
    // time. A handler for std::runtime_error therefore misses these types, though it does catch
    // the std::overflow_error raised for excessive lengths.
    EXPECT_EQ(dynamic_cast<std::runtime_error*>(static_cast<std::exception*>(&physical)), nullptr);
    EXPECT_EQ(dynamic_cast<std::runtime_error*>(static_cast<std::exception*>(&invalid)), nullptr);
    EXPECT_STREQ(physical.what(), "a");
    EXPECT_STREQ(invalid.what(), "b");
}

class SqliteWrapper : public ::testing::Test {
protected:
    Temp_dir dir;
    // Must stay below dir, because members are initialized in declaration order and this one uses
    // it.
    std::string path = dir.file("test.db");
};

TEST_F(SqliteWrapper, OpensExecutesAndReportsFileName)
{
    Sqlite db(path, "", false);
    db.exec("CREATE TABLE t (k TEXT, v BLOB, n INTEGER);");
    // SQLite reports an absolute path, so the expected one is made canonical. That call needs an
    // existing file, which the CREATE TABLE above has produced.
    EXPECT_EQ(db.db_filename(), std::filesystem::canonical(path).string());
    EXPECT_EQ(text_of<ExceptionPhysicalStorageError>([&] { db.exec("CREATE TABLE t (x);"); }),
              "sqlite3_exec(CREATE TABLE t (x);): failed with message: table t already exists error_code: 1");
}

TEST_F(SqliteWrapper, ReadOnlyOpenOfMissingFileFailsWithoutCreatingIt)
{
    // The exception leaves the constructor, so no Sqlite object exists afterwards. Code 14 is
    // SQLITE_CANTOPEN.
    EXPECT_EQ(text_of<ExceptionPhysicalStorageError>([&] { Sqlite db(path, "", true); }),
              "sqlite3_open_v2(" + path + ")" + sqlite3_errstr(SQLITE_CANTOPEN) + " error_code: 14");
    // Read-only mode opens without SQLITE_OPEN_CREATE, so the failed attempt must leave no file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SqliteWrapper, UnknownVfsFails)
{
    // An empty name selects the default VFS, whereas an unregistered one must be an error and not
    // fall back to it.
    EXPECT_THROW(Sqlite(path, "no-such-vfs", false), ExceptionPhysicalStorageError);
}

TEST_F(SqliteWrapper, BindsAndReadsColumns)
{
    Log_capture log;
    Sqlite db(path, "", false);
    db.exec("CREATE TABLE t (k TEXT, v BLOB, n INTEGER);");
    auto cache = db.create_stmt_cache();
    auto& insert = cache.get("INSERT INTO t VALUES (?, ?, 42);");
    // The length 3 is needed: without it the string would end at the zero byte and hold just "a".
    std::string const key("a\0b", 3);
    std::vector<std::uint8_t> const blob{0, 1, 2, 255};
    insert.bind_text(1, key);
    insert.bind_blob(2, blob.data(), blob.size());
    insert.execute();

    auto& insert_empty = cache.get("INSERT INTO t VALUES ('empty', ?, NULL);");
    // A valid pointer with size 0 stores a zero-length blob rather than NULL, yet it reads back
    // through the same logged branch as NULL.
    insert_empty.bind_blob(1, blob.data(), 0);
    insert_empty.execute();

    auto& select = cache.get("SELECT k, v, n FROM t ORDER BY rowid;");
    // begin() has already stepped to the first row, so columns can be read at once.
    auto it = select.begin();
    ASSERT_NE(it, select.end());
    EXPECT_EQ((*it).column_text(0), key); // embedded zero byte survives
    EXPECT_EQ((*it).column_blob(1), blob);
    EXPECT_EQ((*it).column_int(2), 42);
    ++it;
    ASSERT_NE(it, select.end());
    EXPECT_TRUE((*it).column_blob(1).empty());
    EXPECT_TRUE(log.contains_in("PM", ara::log::LogLevel::kError,
                                "sqlite3_column_blob(): Field is NULL, returning empty vector."));
    // A NULL integer reads as 0 without a log entry, unlike the text read of the same column
    // below.
    EXPECT_EQ((*it).column_int(2), 0);
    EXPECT_TRUE((*it).column_text(2).empty());
    EXPECT_TRUE(log.contains_in("PM", ara::log::LogLevel::kError,
                                "sqlite3_column_text(): Field is NULL, returning empty string."));
    ++it;
    EXPECT_EQ(it, select.end());
    ++it; // incrementing the end stays at the end
    EXPECT_EQ(it, select.end());
}

TEST_F(SqliteWrapper, ExecuteLogsEachUnexpectedRow)
{
    Log_capture log;
    Sqlite db(path, "", false);
    db.exec("CREATE TABLE t (k); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
    auto cache = db.create_stmt_cache();
    EXPECT_NO_THROW(cache.get("SELECT k FROM t;").execute());
    // Two rows in the table give two messages, one for each pass of the loop in execute().
    EXPECT_EQ(log.count_in("PM", ara::log::LogLevel::kDebug, "Execute called on a statement that results in rows."),
              2u);
}

TEST_F(SqliteWrapper, CacheReusesStatementResetAndCleared)
{
    Sqlite db(path, "", false);
    db.exec("CREATE TABLE t (k TEXT); INSERT INTO t VALUES ('x');");
    auto cache = db.create_stmt_cache();
    auto& first = cache.get("SELECT count(*) FROM t WHERE k = ?;");
    first.bind_text(1, "x");
    // A count without GROUP BY yields exactly one row, and this step leaves the statement standing
    // on it. If the cache did not rewind, the later step would find no further row and its
    // assertion would fail.
    ASSERT_TRUE(first.step());
    EXPECT_EQ(first.column_int(0), 1);
    auto& second = cache.get("SELECT count(*) FROM t WHERE k = ?;");
    // The same address shows that no second statement was prepared, so first has been rewound and
    // cleared as well.
    EXPECT_EQ(&first, &second);
    // Bindings were cleared: the parameter is NULL again and matches nothing.
    ASSERT_TRUE(second.step());
    EXPECT_EQ(second.column_int(0), 0);
}

TEST_F(SqliteWrapper, PreparationFailureTexts)
{
    Sqlite db(path, "", false);
    auto cache = db.create_stmt_cache();
    // The two spaces are intended: the text ends in one, and check_error adds another before
    // error_code.
    EXPECT_EQ(text_of<ExceptionPhysicalStorageError>([&] { cache.get("SELEC nonsense;", "Get value"); }),
              "Get value preparation failed  error_code: 1");
    EXPECT_EQ(text_of<ExceptionPhysicalStorageError>([&] { cache.get("SELEC nonsense;"); }),
              "sqlite_prepare_v2(SELEC nonsense;) failed  error_code: 1");
}

TEST_F(SqliteWrapper, StepOnLockedDatabaseIsBusyNotDamage)
{
    Sqlite writer(path, "", false);
    writer.exec("CREATE TABLE t (k);");
    Sqlite reader(path, "", false);
    auto cache = reader.create_stmt_cache();
    // Prepared before the lock is taken, because preparing reads the schema and would itself fail
    // under an exclusive lock. This way the error comes from step().
    auto& select = cache.get("SELECT k FROM t;");
    writer.exec("BEGIN EXCLUSIVE;");
    // No busy timeout is set, so the step fails at once instead of waiting for the writer.
    EXPECT_EQ(text_of<ExceptionPhysicalStorageError>([&] { select.step(); }),
              std::string("sqlite3_step(): ") + sqlite3_errstr(SQLITE_BUSY) + " error_code: 5");
    writer.exec("COMMIT;");
}

TEST_F(SqliteWrapper, OverlongBlobRefusedBeforeSqlite)
{
    Sqlite db(path, "", false);
    db.exec("CREATE TABLE t (v BLOB);");
    auto cache = db.create_stmt_cache();
    auto& insert = cache.get("INSERT INTO t VALUES (?);");
    // The buffer is a single byte, so both calls below depend on being refused before anything is
    // copied from it.
    std::uint8_t byte = 0;
    // 2^31 is 2147483648, one more than the largest int and so the smallest length check_length
    // refuses.
    std::size_t const too_long = std::size_t{1} << 31;
    try {
        insert.bind_blob(1, &byte, too_long);
        ADD_FAILURE() << "no overflow";
    } catch (const std::overflow_error& e) {
        EXPECT_EQ(std::string(e.what()), "Casting value '2147483648' would overflow");
    }
    // One byte less is handed to SQLite, which refuses it by its own limit
    // before reading the buffer.
    EXPECT_THROW(insert.bind_blob(1, &byte, too_long - 1), ExceptionPhysicalStorageError);
}

} // namespace
