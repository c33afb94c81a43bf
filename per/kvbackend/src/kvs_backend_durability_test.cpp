/*
 * Checks that committed values reach the disk and that damaged or half-written database files are
 * noticed. The tests open a backend through the fixture on one file in a temporary directory, then
 * look at that file from outside with the SQLite shell helper or plain file access. The crash
 * tests need a committed value first, then a forked writer that dies, and only then a new backend,
 * because opening is what makes SQLite deal with the left-over journal.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "kvs_backend/kvs_backend_sqlite.h"
#include "sqlite_wrapper/exceptions.h"
#include "test_support.h"

namespace {

using kvs_backend::Kvs_backend_sqlite;
using status = kvs_backend::Kvs_database::status;
using namespace kvbackend_test;

std::string file_content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void overwrite(const std::string& path, std::size_t offset, const std::string& data)
{
    // Opening for both reading and writing keeps the stream from truncating the file, so the bytes
    // around the patched range stay as they are.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string random_bytes(std::size_t size)
{
    // The fixed seed makes a failure repeatable; calls with the same size yield the same bytes.
    std::mt19937 generator(12345);
    std::string data(size, '\0');
    for (auto& c : data) {
        c = static_cast<char>(generator() & 0xff);
    }
    return data;
}

class KvsBackendDurability : public ::testing::Test {
protected:
    void SetUp() override { writable_configuration(); }

    std::unique_ptr<Kvs_backend_sqlite> open()
    {
        bool const yes = true;
        bool const no = false;
        return std::make_unique<Kvs_backend_sqlite>(accounting, path, yes, no, no);
    }

    // A child process starts a large transaction with a tiny page cache, so
    // changed pages spill into the database file, and dies before COMMIT:
    // a hot journal is left behind, as after a power cut.
    void crash_in_the_middle_of_a_transaction()
    {
        pid_t const child = ::fork();
        if (child == 0) {
            sqlite3* db = nullptr;
            // The file and its tables must already exist: without the create flag a missing file
            // gives exit code 2, and a missing table makes the SQL fail with 3.
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
                ::_exit(2);
            }
            // Two cached pages against 300 rows of 900 bytes, about 270000 bytes, force the spill.
            // No COMMIT follows, and _exit() skips destructors and exit handlers, so nothing rolls
            // the transaction back.
            int result = sqlite3_exec(db,
                                      "PRAGMA cache_size=2; BEGIN; UPDATE kvs_db SET value = zeroblob(3000);"
                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                                      " INSERT INTO kvs_db SELECT 'junk' || i, 0, zeroblob(900) FROM n;",
                                      nullptr, nullptr, nullptr);
            ::_exit(result == SQLITE_OK ? 0 : 3);
        }
        int wait_status = 0;
        ::waitpid(child, &wait_status, 0);
        // A failed assertion here leaves only this helper, not the test that called it.
        ASSERT_TRUE(WIFEXITED(wait_status));
        ASSERT_EQ(WEXITSTATUS(wait_status), 0);
        ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
    }

    // Declared before path, whose initialiser calls dir.file().
    Temp_dir dir;
    std::string path = dir.file("app_port.db");
    Test_accounting accounting;
};

TEST_F(KvsBackendDurability, AcknowledgedWriteIsVisibleToAnotherProcessAtOnce)
{
    auto db = open();
    ASSERT_EQ(db->set_value("k", bytes("durable")), status::Success);
    EXPECT_EQ(sqlite3_cli(path, "SELECT hex(value) FROM kvs_db WHERE key = 'k';"), "64757261626C65");
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

TEST_F(KvsBackendDurability, RandomBytesAreNotADatabase)
{
    Log_capture log;
    std::string const garbage = random_bytes(4096);
    {
        std::ofstream(path, std::ios::binary) << garbage;
    }
    try {
        open();
        ADD_FAILURE() << "opened a file of random bytes";
    } catch (const kvs_backend::ExceptionDatabaseInvalid& e) {
        // 26 is SQLITE_NOTADB: the random header does not match SQLite's file signature.
        EXPECT_EQ(std::string(e.what()),
                  "Halvitra Persistency Database Error / File corruption encountered! Database file WILL BE DELETED "
                  "and the database contents RESET! SQLite error code: 26");
    }
    EXPECT_TRUE(log.contains_in("PM", ara::log::LogLevel::kWarn, "Kvs_protocol_parser: 26"));
    // Deleting is the caller's decision; the file is left as it was.
    EXPECT_EQ(file_content(path), garbage);
}

TEST_F(KvsBackendDurability, DamagedPageIsReportedAsCorruption)
{
    {
        auto db = open();
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(db->set_value("key" + std::to_string(i), std::vector<std::uint8_t>(200, 1)), status::Success);
        }
    }
    // Damage every page holding table or index b-tree roots except the schema.
    for (const auto& root : {sqlite3_cli(path, "SELECT rootpage FROM sqlite_master WHERE tbl_name = 'kvs_db';")}) {
        // The shell prints one root page per line. The index behind the TEXT primary key is listed
        // along with the table, since both carry this tbl_name.
        std::istringstream pages(root);
        std::size_t page = 0;
        while (pages >> page) {
            // Pages count from 1 and page 1 holds the schema. Page 3, for example, starts at byte
            // (3 - 1) * 1024 = 2048.
            ASSERT_GT(page, 1u);
            overwrite(path, (page - 1) * 1024, random_bytes(1024));
        }
    }
    auto db = open(); // only the schema page is read while opening
    std::vector<std::uint8_t> value;
    try {
        db->get_value("key7", value);
        ADD_FAILURE() << "damage went unnoticed";
    } catch (const sqlite_wrapper::ExceptionDatabaseInvalid& e) {
        // 11 is SQLITE_CORRUPT. Reads let the wrapper's own exception type through, while
        // set_values() below turns the same damage into a status.
        EXPECT_EQ(std::string(e.what()), "11");
    }
    EXPECT_THROW(db->get_all_keys(), sqlite_wrapper::ExceptionDatabaseInvalid);
    EXPECT_EQ(db->set_values({{"new", bytes("v")}}), status::GeneralError);
}

TEST_F(KvsBackendDurability, HotJournalOfACrashedWriterIsRolledBack)
{
    {
        auto db = open();
        ASSERT_EQ(db->set_value("a", bytes("committed")), status::Success);
    }
    crash_in_the_middle_of_a_transaction();

    auto db = open();
    std::vector<std::uint8_t> value;
    // The child's UPDATE had replaced this value with 3000 zero bytes, so getting the old text
    // back shows that the journal was played back.
    ASSERT_EQ(db->get_value("a", value), status::Success);
    EXPECT_EQ(value, bytes("committed"));
    EXPECT_EQ(db->get_all_keys(), std::vector<std::string>{"a"});
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA integrity_check;"), "ok");
}

TEST_F(KvsBackendDurability, StaleJournalOfADeletedDatabaseIsNotReplayedIntoANewOne)
{
    {
        auto db = open();
        ASSERT_EQ(db->set_value("a", bytes("old")), status::Success);
    }
    crash_in_the_middle_of_a_transaction();
    std::filesystem::remove(path); // the journal stays behind

    auto db = open();
    // The old journal describes pages of the removed file; playing it back here would bring old
    // content into the new database.
    EXPECT_TRUE(db->get_all_keys().empty());
    ASSERT_EQ(db->set_value("b", bytes("new")), status::Success);
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(sqlite3_cli(path, "SELECT key FROM kvs_db;"), "b");
}

} // namespace
