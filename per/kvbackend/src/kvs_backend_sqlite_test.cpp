/*
 * Runs the backend against real database files and compares its answers with what the SQLite
 * shell, a recording VFS and the test's accounting object see. The fixture gives each test a fresh
 * directory and a writable configuration, and open() can be called again on the same path to see
 * what was persisted. Tests change the write budget and the read-only switch while a backend is
 * running, so their values at the moment of each call matter. The last two tests need no database
 * and check the table of status texts.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "configuration_helper/file_system.h"
#include "kvs_backend/kvs_backend_sqlite.h"
#include "recording_vfs.h"
#include "nx/testing/at_once.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "test_support.h"

namespace {

using kvs_backend::Kvs_backend_sqlite;
using status = kvs_backend::Kvs_database::status;
using namespace kvbackend_test;

class KvsBackendSqlite : public ::testing::Test {
protected:
    void SetUp() override { writable_configuration(); }

    std::unique_ptr<Kvs_backend_sqlite> open(bool without_rowid = false, bool primary = true)
    {
        bool const safe_append = false;
        return std::make_unique<Kvs_backend_sqlite>(accounting, path, primary, safe_append, without_rowid);
    }

    Temp_dir dir;
    std::string path = dir.file("app_port.db");
    // Handed to the backend by reference and changed by tests while the backend lives. As a
    // fixture member it outlasts the backends, which are locals of the tests.
    Test_accounting accounting;
};

TEST_F(KvsBackendSqlite, NewFileLayoutSeenBySqliteShell)
{
    {
        auto db = open();
        EXPECT_FALSE(db->opened_read_only);
        // The zero byte in the middle would cut the value short if it were handled as a C string.
        EXPECT_EQ(db->set_value("key", {0xde, 0xad, 0x00, 0xff}), status::Success);
        EXPECT_EQ(db->meta_set_value(configuration_helper::initial_data_hash_key(), "abc"), status::Success);
    }
    // The inner scope has closed the backend, so the shell sees only what reached the file.
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA page_size;"), "1024");
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA journal_mode;"), "delete");
    EXPECT_EQ(sqlite3_cli(path, "SELECT sql FROM sqlite_master WHERE type='table' ORDER BY name;"),
              "CREATE TABLE kvs_db (key TEXT, array_index INTEGER, value BLOB, PRIMARY KEY (key))\n"
              "CREATE TABLE metadata (key TEXT, value TEXT, PRIMARY KEY (key))");
    EXPECT_EQ(sqlite3_cli(path, "SELECT key, array_index, hex(value) FROM kvs_db;"), "key|0|DEAD00FF");
    EXPECT_EQ(sqlite3_cli(path, "SELECT key, value FROM metadata;"), "initial_data_hash|abc");
    // No journal is left behind once the writes are committed.
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

TEST_F(KvsBackendSqlite, WithoutRowidChangesOnlyTheTableTexts)
{
    {
        auto db = open(true);
        EXPECT_EQ(db->set_value("k", bytes("v")), status::Success);
    }
    EXPECT_EQ(sqlite3_cli(path, "SELECT sql FROM sqlite_master WHERE type='table' ORDER BY name;"),
              "CREATE TABLE kvs_db (key TEXT, array_index INTEGER, value BLOB, PRIMARY KEY (key)) WITHOUT ROWID\n"
              "CREATE TABLE metadata (key TEXT, value TEXT, PRIMARY KEY (key)) WITHOUT ROWID");
    EXPECT_EQ(sqlite3_cli(path, "SELECT key, array_index, hex(value) FROM kvs_db;"), "k|0|76");
}

TEST_F(KvsBackendSqlite, StoresReadsAndRemovesValues)
{
    auto db = open();
    // The 9 is a marker: a failed lookup must leave the caller's vector alone.
    std::vector<std::uint8_t> value{9};
    EXPECT_EQ(db->get_value("missing", value), status::NotFound);
    EXPECT_EQ(value, std::vector<std::uint8_t>{9}); // untouched
    EXPECT_FALSE(db->has_key("b"));

    EXPECT_EQ(db->set_value("b", bytes("two")), status::Success);
    EXPECT_EQ(db->set_value("a", bytes("one")), status::Success);
    // Storing a key a second time replaces its value; the key list below still has b once.
    EXPECT_EQ(db->set_value("b", bytes("TWO")), status::Success);
    EXPECT_EQ(db->set_value("empty", {}), status::Success);
    EXPECT_TRUE(db->has_key("b"));
    EXPECT_EQ(db->get_value("b", value), status::Success);
    EXPECT_EQ(value, bytes("TWO"));
    EXPECT_EQ(db->get_value("empty", value), status::Success);
    EXPECT_TRUE(value.empty());
    auto keys = db->get_all_keys();
    // The order of get_all_keys() is not part of what is tested, so sort before comparing.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "empty"}));

    db->remove_key("a");
    db->remove_key("never-stored");
    EXPECT_FALSE(db->has_key("a"));
    db->remove_keys({"b", "empty"});
    EXPECT_TRUE(db->get_all_keys().empty());
    EXPECT_NO_THROW(db->sync_to_storage());

    std::string text;
    EXPECT_EQ(db->meta_get_value("m", text), status::NotFound);
    EXPECT_EQ(db->meta_set_value("m", "x"), status::Success);
    EXPECT_EQ(db->meta_get_value("m", text), status::Success);
    EXPECT_EQ(text, "x");
}

TEST_F(KvsBackendSqlite, KeysWithQuotesAreDataNotSql)
{
    auto db = open();
    // Pasted into SQL text, this key would end the string and drop the table; bound as a parameter
    // it comes back unchanged.
    std::string const key = "x'); DROP TABLE kvs_db; --";
    EXPECT_EQ(db->set_value(key, bytes("v")), status::Success);
    EXPECT_TRUE(db->has_key(key));
    EXPECT_EQ(db->get_all_keys(), std::vector<std::string>{key});
}

TEST_F(KvsBackendSqlite, WriteCostEstimate)
{
    auto db = open();
    struct Case {
        std::size_t value_size;
        std::uint32_t cost;
    };
    // The figures fit ((key + value) / 2048 + 1) * 2048 with whole-number division and a one-byte
    // key. 1 + 2046 = 2047 gives one unit, 2048; 1 + 2047 = 2048 already gives two, 4096; 1 + 4095
    // = 4096 gives three, 6144. An exact multiple thus costs one unit more.
    for (const Case c : {Case{0, 2048}, Case{99, 2048}, Case{2046, 2048}, Case{2047, 4096}, Case{4095, 6144}}) {
        SCOPED_TRACE(c.value_size);
        EXPECT_EQ(db->data_size_to_be_written("k", std::vector<std::uint8_t>(c.value_size)), c.cost);
    }
}

TEST_F(KvsBackendSqlite, ExistingFileKeepsItsPageSize)
{
    sqlite3_cli(path, "PRAGMA page_size=4096; CREATE TABLE x (y);");
    auto db = open();
    // The unit is twice the page size, so the least cost here is 2 * 4096 = 8192.
    EXPECT_EQ(db->data_size_to_be_written("k", {}), 8192u);
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA page_size;"), "4096");
}

TEST_F(KvsBackendSqlite, UnchangedValueCostsNothing)
{
    auto db = open();
    ASSERT_EQ(db->set_value("k", bytes("same")), status::Success);
    ASSERT_EQ(db->set_value("e", {}), status::Success);
    accounting.set_value_count = 0;
    // A real write would be refused with a budget of zero. Success together with a count of zero
    // shows that storing an equal value, even an empty one, is not charged.
    accounting.budget = 0;
    EXPECT_EQ(db->set_value("k", bytes("same")), status::Success);
    EXPECT_EQ(db->set_value("e", {}), status::Success);
    EXPECT_EQ(accounting.set_value_count, 0u);
}

TEST_F(KvsBackendSqlite, WriteLimitRefusesAndStillCountsAndReports)
{
    Log_capture log;
    auto db = open();
    // One byte less than the smallest cost, 2048.
    accounting.budget = 2047;
    auto const reports_before = accounting.reports;
    EXPECT_EQ(db->set_value("k", bytes("v")), status::WriteLimitExceeded);
    // A refused attempt still counts as a set and still reports its traffic once.
    EXPECT_EQ(accounting.set_value_count, 1u);
    EXPECT_EQ(accounting.reports, reports_before + 1);
    EXPECT_TRUE(log.contains_in("PM", ara::log::LogLevel::kWarn, "no bytes left to write data for key: k"));
    EXPECT_FALSE(db->has_key("k"));
    accounting.budget = 2048;
    EXPECT_EQ(db->set_value("k", bytes("v")), status::Success);
}

TEST_F(KvsBackendSqlite, SetValuesRollsBackOnRefusal)
{
    auto db = open();
    // first costs 2048 and fits. second has 6 + 5000 = 5006 bytes, two full units and a rest, so
    // it costs 6144 and exceeds 4096. first was already written inside the transaction and must
    // vanish with it.
    accounting.budget = 4096;
    std::vector<std::tuple<std::string, std::vector<std::uint8_t>>> const pairs{
        {"first", bytes("1")}, {"second", std::vector<std::uint8_t>(5000)}, {"third", bytes("3")}};
    EXPECT_EQ(db->set_values(pairs), status::WriteLimitExceeded);
    EXPECT_TRUE(db->get_all_keys().empty());
    EXPECT_EQ(accounting.set_value_count, 2u); // the third is never tried
    EXPECT_EQ(db->set_values({}), status::Success);
    accounting.budget = 1 << 20;
    EXPECT_EQ(db->set_values(pairs), status::Success);
    EXPECT_EQ(db->get_all_keys().size(), 3u);
}

// A write that fails while another connection reads the file (SQLite
// answers busy) leaves its cached statement holding that failure; the next
// write, once the reader is gone, must not be refused for it.
TEST_F(KvsBackendSqlite, AWriteAfterAFailedOneSucceeds)
{
    using Pairs = std::vector<std::tuple<std::string, std::vector<std::uint8_t>>>;
    struct Case {
        const char* name;
        // Yields false for both ways of failing, an exception from set_value() or a status from
        // set_values(), so one loop can drive both cases.
        std::function<bool(Kvs_backend_sqlite&, const std::string&)> write;
    };
    const Case cases[] = {
        {"set_value", [](Kvs_backend_sqlite& db, const std::string& key) {
             try {
                 return db.set_value(key, bytes("v")) == status::Success;
             } catch (const kvs_backend::ExceptionPhysicalStorageError&) {
                 return false;
             }
         }},
        // Its COMMIT is the statement that fails.
        {"set_values", [](Kvs_backend_sqlite& db, const std::string& key) {
             return db.set_values(Pairs{{key, bytes("v")}, {key + "2", bytes("w")}}) == status::Success;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The backend of the previous round lived inside the loop body and is gone by now, so the
        // file can be removed and built anew.
        std::filesystem::remove(path);
        auto db = open();
        ASSERT_TRUE(c.write(*db, "before"));

        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
        // BEGIN alone takes no lock; the SELECT takes the shared lock, and the open transaction
        // holds it until COMMIT. The writer needs the file exclusively to commit, so its write
        // fails as busy.
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM kvs_db;", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_FALSE(c.write(*db, "during"));
        ASSERT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(reader);

        EXPECT_TRUE(c.write(*db, "after"));
        EXPECT_TRUE(db->has_key("after"));
        // The failed write must be fully undone, not carried along and committed by the next one.
        EXPECT_FALSE(db->has_key("during"));
    }
}

TEST_F(KvsBackendSqlite, RemovalBudget)
{
    auto db = open();
    ASSERT_EQ(db->set_value("k", bytes("v")), status::Success);
    accounting.budget = 0;
    // There is nothing to remove, so the empty budget does not matter.
    EXPECT_NO_THROW(db->remove_key("absent"));
    try {
        db->remove_key("k");
        ADD_FAILURE();
    } catch (const kvs_backend::ExceptionPhysicalStorageError& e) {
        EXPECT_EQ(std::string(e.what()), "Write limit reached in remove key");
    }
    try {
        db->remove_keys({"k"});
        ADD_FAILURE();
    } catch (const kvs_backend::ExceptionPhysicalStorageError& e) {
        EXPECT_EQ(std::string(e.what()), "Write limit reached in remove key");
    }
    accounting.budget = 2048;
    db->remove_keys({"k"}); // the transaction was rolled back, a new one works
    EXPECT_FALSE(db->has_key("k"));
}

TEST_F(KvsBackendSqlite, RemoveAllKeysKeepsInitialDataHash)
{
    auto db = open();
    auto const& hash_key = configuration_helper::initial_data_hash_key();
    ASSERT_EQ(db->meta_set_value(hash_key, "digest"), status::Success);
    db->remove_all_keys(); // metadata alone: nothing happens
    ASSERT_EQ(db->set_value("a", bytes("1")), status::Success);
    ASSERT_EQ(db->set_value("b", bytes("2")), status::Success);

    // Emptying this store needs 2048; one byte less must refuse it before either key is lost.
    accounting.budget = 2047;
    EXPECT_THROW(db->remove_all_keys(), kvs_backend::ExceptionPhysicalStorageError);
    EXPECT_EQ(db->get_all_keys().size(), 2u);

    accounting.budget = 2048;
    db->remove_all_keys();
    EXPECT_TRUE(db->get_all_keys().empty());
    std::string hash;
    EXPECT_EQ(db->meta_get_value(hash_key, hash), status::Success);
    EXPECT_EQ(hash, "digest");
    accounting.budget = 1 << 20;
    EXPECT_EQ(db->set_value("c", bytes("3")), status::Success);
    // The shell opens the file by its path, so seeing c alone shows that the backend writes to the
    // file found there after the reset.
    EXPECT_EQ(sqlite3_cli(path, "SELECT key FROM kvs_db;"), "c");
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA page_size;"), "1024");
}

TEST_F(KvsBackendSqlite, FailedReopenAfterResetLeavesAUsableObject)
{
    auto db = open();
    ASSERT_EQ(db->set_value("k", bytes("v")), status::Success);
    // The read-only decision turns true between truncation and reopening.
    accounting.read_only = true;
    // The truncated file meets the empty-file check in create_db(), hence this exception type.
    EXPECT_THROW(db->remove_all_keys(), kvs_backend::ExceptionCannotCreateDatabase);
    std::vector<std::uint8_t> value;
    // The object now has no connection, so the calls below must end in an exception rather than
    // use a null pointer. set_values(), which answers other failures with GeneralError, throws
    // here too.
    EXPECT_THROW(db->get_value("k", value), kvs_backend::ExceptionPhysicalStorageError);
    EXPECT_THROW(db->set_value("k", bytes("w")), kvs_backend::ExceptionPhysicalStorageError);
    EXPECT_THROW(db->get_all_keys(), kvs_backend::ExceptionPhysicalStorageError);
    EXPECT_THROW(db->sync_to_storage(), kvs_backend::ExceptionPhysicalStorageError);
    EXPECT_THROW(db->set_values({{"k", bytes("w")}}), kvs_backend::ExceptionPhysicalStorageError);
}

TEST_F(KvsBackendSqlite, ReadOnlyOpenings)
{
    accounting.read_only = true;
    try {
        open();
        ADD_FAILURE();
    } catch (const kvs_backend::ExceptionStorageLocationNotFound& e) {
        // The message starts with a source file and line, so only the text after them is searched
        // for.
        EXPECT_NE(std::string(e.what()).find("create_db() Datatabase requested: " + path +
                                             " is not found and will not be created (PSE51 requirement). Please "
                                             "create an empty file to the wanted location."),
                  std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // Leaves a zero-byte file, which passes the missing-file check and reaches the empty-file one.
    std::ofstream(path).close();
    try {
        open();
        ADD_FAILURE();
    } catch (const kvs_backend::ExceptionCannotCreateDatabase& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create database in read-only mode.");
    }

    accounting.read_only = false;
    std::filesystem::remove(path);
    {
        // The temporary backend is destroyed at the end of this statement, which closes the file
        // before the next opening.
        ASSERT_EQ(open()->set_value("k", bytes("v")), status::Success);
    }
    // Secondary directory configured read-only: the same file opens read-only.
    configuration_helper::ServerConfigurationManager::get_instance().secondary_db_read_only = true;
    auto db = open(false, false);
    // The configuration is one object shared by the whole process, so the flag is put back at
    // once. The backend fixed its mode while opening and stays read-only.
    configuration_helper::ServerConfigurationManager::get_instance().secondary_db_read_only = false;
    EXPECT_TRUE(db->opened_read_only);
    std::vector<std::uint8_t> value;
    EXPECT_EQ(db->get_value("k", value), status::Success);
    EXPECT_THROW(db->set_value("k", bytes("w")), kvs_backend::ExceptionPhysicalStorageError);
}

TEST_F(KvsBackendSqlite, AccountingMatchesBytesWrittenToTheFile)
{
    // The recorder sits below the backend's VFS and sees what reaches the
    // operating system.
    sqlacct_test::Recording_vfs recorder;
    // Opened after the recorder exists, so the bytes moved while opening are compared too.
    auto db = open();
    EXPECT_EQ(accounting.written, recorder.written.load());
    EXPECT_EQ(accounting.read, recorder.read.load());

    ASSERT_EQ(db->set_value("key", std::vector<std::uint8_t>(3000, 7)), status::Success);
    ASSERT_EQ(db->set_values({{"a", bytes("1")}, {"b", bytes("2")}}), status::Success);
    db->remove_key("a");
    std::vector<std::uint8_t> value;
    ASSERT_EQ(db->get_value("key", value), status::Success);
    // A refused write and a reset with its reopening are included because traffic could be lost or
    // counted twice there.
    accounting.budget = 0;
    ASSERT_EQ(db->set_value("refused", bytes("x")), status::WriteLimitExceeded);
    accounting.budget = 1 << 20;
    db->remove_all_keys();
    ASSERT_EQ(db->set_value("after", bytes("reset")), status::Success);

    EXPECT_EQ(accounting.written, recorder.written.load());
    EXPECT_EQ(accounting.read, recorder.read.load());
    // Keeps the comparison from passing with both sides at zero.
    EXPECT_GE(accounting.written, 3000u);
    EXPECT_GT(recorder.syncs.load(), 0u);
}

TEST_F(KvsBackendSqlite, NoWriteAcknowledgedIntoADeletedFile)
{
    auto db = open();
    ASSERT_EQ(db->set_value("k", bytes("v")), status::Success);
    std::filesystem::remove(path);
    // SQLite still holds the removed file open and could commit into it without an error, so the
    // refusal has to come from the identity check.
    EXPECT_THROW(db->set_value("k", bytes("new")), kvs_backend::ExceptionPhysicalStorageError);
    EXPECT_THROW(db->sync_to_storage(), kvs_backend::ExceptionStorageLocationNotFound);
    // A new file at the same path is not the one this connection writes to.
    std::ofstream(path).close();
    // The open descriptor keeps the old inode in use, so the new file cannot be given the same
    // number.
    EXPECT_THROW(db->set_value("k", bytes("new")), kvs_backend::ExceptionPhysicalStorageError);
    // set_values() reports the same refusal as a status instead of an exception.
    EXPECT_EQ(db->set_values({{"k", bytes("new")}}), status::GeneralError);
    EXPECT_THROW(db->sync_to_storage(), kvs_backend::ExceptionStorageLocationNotFound);
}

TEST_F(KvsBackendSqlite, RemoveAllKeysFailsWhenTheFileCannotBeEmptied)
{
    // Mode 0444 forbids the other user to write the file, while 0755 on the directory still lets
    // that user reach it by path. The lambda gives true only for the expected exception, and the
    // key must survive the failed reset.
    auto db = open();
    ASSERT_EQ(db->set_value("k", bytes("v")), status::Success);
    ::chmod(path.c_str(), 0444);
    ::chmod(dir.path().c_str(), 0755);
    // Root may write anything; only another user cannot empty the file.
    EXPECT_EQ(nx::testing::run_as_nobody([&] {
                  try {
                      db->remove_all_keys();
                  } catch (const kvs_backend::ExceptionPhysicalStorageError&) {
                      return true;
                  }
                  return false;
              }),
              0);
    EXPECT_EQ(sqlite3_cli(path, "SELECT key FROM kvs_db;"), "k");
}

TEST_F(KvsBackendSqlite, SyncOfUnwritableFileFails)
{
    // The directory has to stay reachable for the other user, since otherwise the existence check
    // in sync_to_storage() would fail first with a different exception type.
    auto db = open();
    ASSERT_EQ(db->set_value("k", bytes("v")), status::Success);
    ::chmod(path.c_str(), 0444);
    ::chmod(dir.path().c_str(), 0755);
    // Root may write anything; the check means something only for others.
    EXPECT_EQ(nx::testing::run_as_nobody([&] {
                  try {
                      db->sync_to_storage();
                  } catch (const kvs_backend::ExceptionPhysicalStorageError& e) {
                      std::string const text = e.what();
                      return text.find("sync_to_storage() :  writing kvs object:  to the storage failed.") !=
                          std::string::npos;
                  }
                  return false;
              }),
              0);
}

TEST(KvsDatabaseStatus, Texts)
{
    using kvs_backend::Kvs_database;
    const auto& texts = Kvs_database::get_status_map();
    EXPECT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts.at(status::Success), "Success");
    EXPECT_EQ(texts.at(status::WriteLimitExceeded), "WriteLimitExceeded");
    // Pins the number as well as the name, so moving entries in the enum shows up here.
    EXPECT_EQ(static_cast<int>(status::GeneralError), 3);
}

// The request servers of several connections may use the table first at the
// same moment: one table, built once, whole.
TEST(KvsDatabaseStatus, ThreadsThatUseTheTextsFirstAtOnceFindOneTable)
{
    // An earlier test may have built the table in this process, so the first use is staged in a
    // fresh one. The eight threads return the table's address, which is equal for all of them only
    // if there is one table.
    EXPECT_EQ(nx::testing::run_in_fresh_process([] {
                  return nx::testing::at_once(8, [](int, std::string& problem) {
                      const auto& texts = kvs_backend::Kvs_database::get_status_map();
                      if (texts.size() != 5U || texts.at(status::NotFound).empty()) {
                          problem = "the texts are not whole";
                      }
                      return &texts;
                  });
              }),
              "");
}

} // namespace
