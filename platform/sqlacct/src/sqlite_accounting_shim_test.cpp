/*
 * Checks the shim against an independent recorder placed beneath it and against SQLite's own VFS
 * registry. The traffic test runs one workload twice, first directly and then through the shim,
 * and compares bytes and syncs. The others cover how long the name stays registered, the rejected
 * constructor arguments and the append flag as SQLite would read it from an open file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "recording_vfs.h"
#include "sqlite_accounting_shim/sqlite_accounting_shim.h"
#include "nx/testing/temp_dir.h"

namespace {

using sqlite_accounting_shim::Sqlite_accounting_shim;

void run(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    int const result = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // Copied before the message is freed, so the assertion can still print it.
    std::string const text = error != nullptr ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(result, SQLITE_OK) << text;
}

// A workload with a rollback journal: creation, inserts, an update that
// rewrites pages, a read.
void workload(const std::string& path, const char* vfs)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), SQLITE_OK);
    run(db, "PRAGMA page_size=1024; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    run(db, "CREATE TABLE t (k TEXT PRIMARY KEY, v BLOB);");
    run(db, "INSERT INTO t VALUES ('a', zeroblob(3000));");
    run(db, "BEGIN; INSERT INTO t VALUES ('b', zeroblob(500)); UPDATE t SET v = zeroblob(10) WHERE k = 'a'; COMMIT;");
    run(db, "SELECT count(*) FROM t;");
    sqlite3_close(db);
}

TEST(SqliteAccountingShim, CountsExactlyWhatReachesTheFilesAndPassesSyncsThrough)
{
    nx::testing::Temp_dir dir{"sqlacct_test_"};
    // Must be created before the shim, which picks up the default VFS in its constructor. It is
    // then also destroyed after the shim that forwards to it.
    sqlacct_test::Recording_vfs recorder;

    // A null VFS name selects the default, which is now the recorder.
    workload(dir.file("plain.db"), nullptr);
    std::uint64_t const plain_syncs = recorder.syncs;
    std::uint64_t const plain_written = recorder.written;
    int const plain_flags = recorder.last_sync_flags;
    // Guards the later comparison: equal sync counts would prove nothing if both were 0.
    ASSERT_GT(plain_syncs, 0u);

    // Cleared so that the recorder covers the second run alone, as the shim's counters do.
    recorder.written = 0;
    recorder.read = 0;
    recorder.syncs = 0;
    Sqlite_accounting_shim shim(dir.file("counted.db.shim"), 0, false);
    workload(dir.file("counted.db"), shim.get_name().c_str());

    EXPECT_EQ(shim.get_and_reset_number_written_bytes(), recorder.written.load());
    EXPECT_EQ(shim.get_and_reset_number_read_bytes(), recorder.read.load());
    // Same work, same traffic and the same syncs as without the shim.
    EXPECT_EQ(recorder.written.load(), plain_written);
    EXPECT_EQ(recorder.syncs.load(), plain_syncs);
    EXPECT_EQ(recorder.last_sync_flags.load(), plain_flags);
    // The counters restart after being read.
    EXPECT_EQ(shim.get_and_reset_number_written_bytes(), 0u);
    EXPECT_EQ(shim.get_and_reset_number_read_bytes(), 0u);
}

TEST(SqliteAccountingShim, NameIsRegisteredForItsLifetimeOnly)
{
    std::string const name = "/tmp/some.db.shim";
    {
        Sqlite_accounting_shim shim(name, 0, false);
        EXPECT_EQ(shim.get_name(), name);
        EXPECT_NE(sqlite3_vfs_find(name.c_str()), nullptr);
        // The refused duplicate must leave the first registration in place.
        EXPECT_THROW(Sqlite_accounting_shim(name, 0, false), std::runtime_error);
    }
    EXPECT_EQ(sqlite3_vfs_find(name.c_str()), nullptr);
    // The temporary is destroyed at the end of the statement, which frees the name again.
    EXPECT_NO_THROW(Sqlite_accounting_shim(name, 0, false));
    EXPECT_THROW(Sqlite_accounting_shim(name, 1, false), std::invalid_argument);
}

TEST(SqliteAccountingShim, SafeAppendIsReportedOnlyWhenAsked)
{
    nx::testing::Temp_dir dir{"sqlacct_test_"};
    for (bool const safe_append : {false, true}) {
        SCOPED_TRACE(safe_append);
        Sqlite_accounting_shim shim(dir.file("x.shim"), 0, safe_append);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(dir.file("x.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  shim.get_name().c_str()),
                  SQLITE_OK);
        // The second pass reopens the database made by the first, so the table may already exist.
        run(db, "CREATE TABLE IF NOT EXISTS t (k);");
        sqlite3_file* file = nullptr;
        // Yields the handle SQLite uses for the main database file, here the shim's wrapper, so
        // the call below goes through the shim's method table.
        ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
        ASSERT_NE(file, nullptr);
        bool const reported = (file->pMethods->xDeviceCharacteristics(file) & SQLITE_IOCAP_SAFE_APPEND) != 0;
        EXPECT_EQ(reported, safe_append);
        sqlite3_close(db);
    }
}

} // namespace
