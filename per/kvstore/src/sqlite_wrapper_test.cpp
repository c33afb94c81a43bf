/*
 * Checks the SQLite wrappers against real database files: a fixture gives each of its tests a new
 * file with a four-column table, and the tests drive statements through a cache or through prepare
 * directly. They cover reuse of cached statements, reading of NULL columns, reads without a
 * current row and the exact exception texts. Expected texts are built with sqlite3_errstr, so they
 * follow the wording of the linked SQLite. A last test opens connections without the fixture.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ara/per/exceptions.h"
#include "sqlite_wrapper.h"
#include "test_support.h"

namespace ara::per {
namespace {

class SqliteWrapper : public ::testing::Test {
protected:
    SqliteWrapper() : m_db(Sqlite::create_db(m_dir.file("w.db")))
    {
        // Columns read back as 0 to 3 in this order, while the parameters of an insert are bound
        // as 1 to 4.
        m_db.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB);");
    }

    // Declared before m_db, whose path comes from it; the connection is therefore also closed
    // before the directory object is destroyed.
    kvstore_test::Temp_dir m_dir;
    Sqlite m_db;
};

TEST_F(SqliteWrapper, CacheHandsOutResetStatementsWithoutBindings)
{
    auto cache = m_db.statementCache();
    auto& insert = cache.get("INSERT INTO t VALUES (?,?,?,?);");
    insert.bind_int(1, 42);
    insert.bind_double(2, 1.5);
    // The explicit length keeps the embedded NUL; a plain literal would end after "a".
    insert.bind_text(3, std::string("a\0b", 3));
    const std::vector<std::uint8_t> empty;
    insert.bind_blob(4, empty.data(), 0);
    insert.execute();
    // Reset keeps the bindings: a second row with the same values.
    insert.reset();
    insert.execute();

    // Same text, so the same statement comes back, rewound and with its four bindings cleared.
    auto& again = cache.get("INSERT INTO t VALUES (?,?,?,?);");
    EXPECT_EQ(&again, &insert);
    again.execute(); // every parameter NULL now

    auto& select = cache.get("SELECT * FROM t ORDER BY rowid;");
    std::vector<std::int64_t> ints;
    for (auto it = select.begin(); it != select.end(); ++it) {
        ints.push_back((*it).column_int(0));
    }
    // Two rows from the bound 42, then the all-NULL row, whose integer reads as 0.
    EXPECT_EQ(ints, (std::vector<std::int64_t>{42, 42, 0}));

    auto& first = cache.get("SELECT * FROM t ORDER BY rowid;");
    auto it = first.begin();
    ASSERT_NE(it, first.end());
    EXPECT_EQ((*it).column_double(1), 1.5);
    EXPECT_EQ((*it).column_text(2), std::string("a\0b", 3));
    EXPECT_TRUE((*it).column_blob(3).empty());
    // The key is the exact text: other letter case or a second space prepares another statement.
    EXPECT_NE(&cache.get("select * FROM t ORDER BY rowid;"), &first);
    EXPECT_NE(&cache.get("SELECT *  FROM t ORDER BY rowid;"), &first);
    // The temporary cache lives until the full expression ends, so both statements exist while
    // their addresses are compared.
    EXPECT_NE(&m_db.statementCache().get("SELECT * FROM t ORDER BY rowid;"), &first);
}

TEST_F(SqliteWrapper, NullColumns)
{
    kvstore_test::Log_capture log;
    m_db.exec("INSERT INTO t VALUES (NULL, NULL, NULL, NULL);");
    auto cache = m_db.statementCache();
    auto& select = cache.get("SELECT * FROM t;");
    auto it = select.begin();
    ASSERT_NE(it, select.end());
    EXPECT_EQ((*it).column_int(0), 0);
    EXPECT_EQ((*it).column_double(1), 0.0);
    // Checked before column_text runs, since only the text read logs a NULL.
    EXPECT_FALSE(log.contains_text("Field is NULL"));
    EXPECT_EQ((*it).column_text(2), "");
    EXPECT_TRUE(
        log.contains(ara::log::LogLevel::kError, "sqlite3_column_text(): Field is NULL, returning empty string."));
    EXPECT_TRUE((*it).column_blob(3).empty());
}

TEST_F(SqliteWrapper, ColumnsAfterTheLastRowFail)
{
    auto cache = m_db.statementCache();
    auto& select = cache.get("SELECT * FROM t;");
    // With no rows the first step reports done, which turns the iterator into the null one that
    // end() returns.
    EXPECT_EQ(select.begin(), select.end());
    EXPECT_NO_THROW(select.execute());
    EXPECT_FALSE(select.step());
    try {
        (void)select.column_int(0);
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        // SQLite reports the missing row through the connection's last code.
        EXPECT_EQ(std::string(e.what()).rfind("sqlite3_column_int64(): ", 0), 0U) << e.what();
    }
    EXPECT_THROW((void)select.column_text(0), ExceptionPhysicalStorageError);
    EXPECT_THROW((void)select.column_double(0), ExceptionPhysicalStorageError);
}

TEST_F(SqliteWrapper, ErrorTexts)
{
    try {
        m_db.exec("NOT SQL;");
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("sqlite3_exec(NOT SQL;): failed with message: near \"NOT\": syntax error: ") +
                      sqlite3_errstr(SQLITE_ERROR));
    }
    try {
        (void)prepare(m_db.handle(), "SELECT nope FROM t;");
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("sqlite_prepare_v2(SELECT nope FROM t;): ") + sqlite3_errstr(SQLITE_ERROR));
    }
    auto statement = prepare(m_db.handle(), "SELECT ?;");
    try {
        statement.bind_text(5, "the value");
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        // Index 5 is out of range for a statement with one parameter; the text also carries the
        // value that was to be bound.
        EXPECT_EQ(std::string(e.what()), std::string("sqlite_bind_text(the value): ") + sqlite3_errstr(SQLITE_RANGE));
    }
    EXPECT_THROW(statement.bind_int(5, 1), ExceptionPhysicalStorageError);
    EXPECT_THROW(statement.bind_double(5, 1), ExceptionPhysicalStorageError);

    m_db.exec("CREATE TABLE u (k INTEGER PRIMARY KEY);");
    m_db.exec("INSERT INTO u VALUES (1);");
    auto insert = prepare(m_db.handle(), "INSERT INTO u VALUES (1);");
    try {
        insert.execute();
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("sqlite3_step(): ") + sqlite3_errstr(SQLITE_CONSTRAINT));
    }
    // A failed step does not fail the statement's next use from the cache.
    auto cache = m_db.statementCache();
    auto& cached = cache.get("INSERT INTO u VALUES (?);");
    cached.bind_int(1, 1);
    // The exception leaves execute before its rewind, so the statement goes back to the cache
    // still unreset.
    EXPECT_THROW(cached.execute(), ExceptionPhysicalStorageError);
    auto& next = cache.get("INSERT INTO u VALUES (?);");
    // Key 1 is taken but 2 is free, so only a leftover of the earlier failure could make this
    // insert throw.
    next.bind_int(1, 2);
    EXPECT_NO_THROW(next.execute());
}

TEST(SqliteOpen, FailedOpenNamesThePath)
{
    kvstore_test::Temp_dir dir;
    // SQLite creates a missing file but not missing directories, so this open fails.
    const std::string path = dir.file("no/such/dir.db");
    try {
        Sqlite db(path);
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        EXPECT_EQ(std::string(e.what()), "sqlite3_open_v2(" + path + ") : " + sqlite3_errstr(SQLITE_CANTOPEN));
    }
    Sqlite db(dir.file("x.db"));
    EXPECT_EQ(db.dbFilename(), dir.file("x.db"));
}

} // namespace
} // namespace ara::per
