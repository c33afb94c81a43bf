/*
 * Exercises the SQLite backend on temporary database files, both through its own interface and,
 * where the sqlite3 tool is installed, by looking at the stored rows from outside. The fixture
 * supplies an empty file, because the backend opens existing files only. The first tests pin down
 * the table layout and the conversion of values on a round trip. Others cover replacement,
 * rollback, removal and unknown type codes. The last ones deal with missing and write-protected
 * files and with two connections that write to one file at the same time.
 */
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ara/per/exceptions.h"
#include "ara/per/kvs_type_impl.h"
#include "keyvaluestorage_sqlite.h"
#include "nx/testing/skip.h"
#include "test_rounds.h"
#include "test_support.h"

namespace ara::per {
namespace {

using Type = KvsType::Type;
using Status = KvsType::Status;
using Keys = std::vector<std::string>;
using kvstore_test::run;
using kvstore_test::shell_quote;

// Each test gets a directory and an empty database file of its own. m_dir is declared before
// m_path because the path is built from it.
class SqliteBackend : public ::testing::Test {
protected:
    SqliteBackend() : m_path(m_dir.file("kvs.db")) { kvstore_test::write_file(m_path, ""); }

    std::string sql(const std::string& statement)
    {
        // The marker matches no expected output, so a test that forgets to check for the tool
        // fails instead of passing unnoticed.
        if (!kvstore_test::have_tool("sqlite3")) {
            return "<no sqlite3>";
        }
        return run("sqlite3 " + shell_quote(m_path) + " " + shell_quote(statement));
    }

    kvstore_test::Temp_dir m_dir;
    std::string m_path;
};

// Builds a value from a non-empty list; at(0) throws for an empty one. A single item gives a plain
// value, so array_of({9}) is not an array.
KvsType array_of(std::vector<int> items)
{
    KvsType value(items.at(0));
    for (std::size_t i = 1; i < items.size(); ++i) {
        value.AddArrayItem(KvsType(items[i]));
    }
    return value;
}

// Files written earlier must stay readable, so the test fixes the column layout, the type codes
// and the column each type uses.
TEST_F(SqliteBackend, SchemaIsTheStoredContract)
{
    if (!kvstore_test::have_tool("sqlite3")) {
        NX_SKIP_MISSING("sqlite3 is not installed");
    }
    KeyValueStorageSqlite storage(m_path);
    // SQLite keeps the CREATE statement without its IF NOT EXISTS part, which is why the expected
    // text differs from the one that the backend executes.
    EXPECT_EQ(sql(".schema kvs_db"),
              "CREATE TABLE kvs_db (key TEXT, index0 INTEGER, type INTEGER, int_value INTEGER, real_value REAL, "
              "text_value TEXT, blob_value BLOB, PRIMARY KEY (key, index0));\n");

    // Each setValue commits before it returns, so the separate sqlite3 process sees the rows while
    // this storage is still open.
    storage.setValue("s", KvsType(static_cast<signed char>(-5)));
    storage.setValue("u", KvsType(std::numeric_limits<unsigned long>::max()));
    storage.setValue("b", KvsType(true));
    storage.setValue("f", KvsType(1.5F));
    storage.setValue("t", KvsType("text"));
    storage.setValue("x", KvsType("\x0a\xff", 2UL));
    storage.setValue("a", array_of({1, 2, 3}));
    KvsType object;
    KvsType member(7);
    member.SetKey("m");
    object.AddArrayItem(member);
    storage.setValue("o", object);

    // quote() prints NULL as a word and so tells an unused column from an empty one. The row "f"
    // follows "b" through the same insert text: its NULL int_value also shows that no number bound
    // for an earlier value leaks into it. The "u" row holds -1, the signed reading of the largest
    // unsigned long.
    EXPECT_EQ(sql("SELECT key, index0, type, quote(int_value), quote(real_value), quote(text_value), "
                  "quote(blob_value) FROM kvs_db WHERE key <> 'o' ORDER BY key, index0;"),
              "a|0|1|1|NULL|NULL|NULL\n"
              "a|1|1|2|NULL|NULL|NULL\n"
              "a|2|1|3|NULL|NULL|NULL\n"
              "b|0|3|1|NULL|NULL|NULL\n"
              "f|0|4|NULL|1.5|NULL|NULL\n"
              "s|0|1|-5|NULL|NULL|NULL\n"
              "t|0|5|NULL|NULL|'text'|NULL\n"
              "u|0|2|-1|NULL|NULL|NULL\n"
              "x|0|6|NULL|NULL|NULL|X'0AFF'\n");
    // An object with one member takes one row of type 7; the member gets no row of its own.
    EXPECT_EQ(sql("SELECT index0, type FROM kvs_db WHERE key = 'o';"), "0|7\n");
    if (kvstore_test::have_tool("jq")) {
        const std::string document = sql("SELECT text_value FROM kvs_db WHERE key = 'o';");
        // The checksum is taken from the member, not written out, so the test fixes the JSON
        // structure without repeating the checksum's calculation.
        EXPECT_EQ(run("printf '%s' " + shell_quote(document) + " | jq -c '.[0].value'"),
                  "{\"object[]\":[{\"checksum\":" + std::to_string(member.impl().GetChecksumImpl()) +
                      ",\"key\":\"m\",\"value\":{\"sint32\":7}}]}\n");
    }
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
}

// The stored code names only a family of types, so a value may return with a wider type than it
// was written with, while its content stays equal.
TEST_F(SqliteBackend, ValuesReadBackWidened)
{
    KeyValueStorageSqlite storage(m_path);
    struct Case {
        const char* key;
        KvsType value;
        // The type expected after reading, which for the narrow numbers differs from that of the
        // stored value.
        Type type;
        std::function<void(KvsType&)> check;
    };
    KvsType one_string("only");
    KvsType two_binaries("\x00\x01", 2UL);
    // As the JSON file backend reads "binary[]": the public API has no way.
    two_binaries.impl().AddStringItemImpl("ff");
    const std::vector<Case> cases{
        {"sint8", KvsType(static_cast<signed char>(-5)), Type::kSInt64,
         [](KvsType& v) { EXPECT_EQ(v.GetSInt64(), -5); }},
        {"uint64", KvsType(std::numeric_limits<unsigned long>::max()), Type::kUInt64,
         [](KvsType& v) { EXPECT_EQ(v.GetUInt64(), std::numeric_limits<unsigned long>::max()); }},
        {"uint8", KvsType(static_cast<unsigned char>(9)), Type::kUInt64,
         [](KvsType& v) { EXPECT_EQ(v.GetUInt(), 9U); }},
        {"float", KvsType(1.5F), Type::kDouble, [](KvsType& v) { EXPECT_EQ(v.GetDouble(), 1.5); }},
        {"bool", KvsType(false), Type::kBool, [](KvsType& v) { EXPECT_FALSE(v.GetBool()); }},
        {"string", KvsType(std::string("a\0b", 3)), Type::kString,
         [](KvsType& v) { EXPECT_EQ(v.GetString(), std::string("a\0b", 3)); }},
        {"binary", KvsType("\x00\x01", 2UL), Type::kBinary, [](KvsType& v) { EXPECT_EQ(v.GetString(), "0001"); }},
        {"empty binary", KvsType(nullptr, 0UL), Type::kBinary,
         [](KvsType& v) {
             // An empty byte string still has its row, so it must come back as one empty item and
             // not as a missing key.
             EXPECT_EQ(v.GetString(), "");
             EXPECT_EQ(v.GetNumberOfArrayItems(), 1U);
         }},
        {"binary array", two_binaries, Type::kBinary,
         [](KvsType& v) {
             ASSERT_EQ(v.GetNumberOfArrayItems(), 2U);
             // Reading items moves a position inside the value, so it is set to the start before
             // the items are compared in order.
             v.ResetArrayItemGetter();
             EXPECT_EQ(v.GetNextArrayItem().GetString(), "0001");
             EXPECT_EQ(v.GetNextArrayItem().GetString(), "ff");
         }},
        {"array", array_of({1, 2, 3}), Type::kSInt64,
         [](KvsType& v) {
             EXPECT_EQ(v.GetNumberOfArrayItems(), 3U);
             v.ResetArrayItemGetter();
             (void)v.GetNextArrayItem();
             // The first item was skipped by the call above, so this is the second one.
             EXPECT_EQ(v.GetNextArrayItem().GetSInt64(), 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        storage.setValue(c.key, c.value);
        KvsType back = storage.getValue(c.key);
        EXPECT_EQ(back.GetType(), c.type);
        EXPECT_EQ(back.GetStatus(), Status::kSuccess);
        // The key is not part of the value passed to setValue here; getValue sets it on what it
        // returns.
        EXPECT_EQ(back.GetKey(), c.key);
        c.check(back);
    }
}

// Objects travel through JSON text and not through the typed columns, so their status, key and
// members need a check of their own.
TEST_F(SqliteBackend, ObjectsReadBackFound)
{
    KeyValueStorageSqlite storage(m_path);
    KvsType object;
    KvsType member("x");
    member.SetKey("a");
    object.AddArrayItem(member);
    storage.setValue("o", object);
    KvsType back = storage.getValue("o");
    EXPECT_EQ(back.GetType(), Type::kObject);
    EXPECT_EQ(back.GetStatus(), Status::kSuccess);
    EXPECT_EQ(back.GetKey(), "o");
    back.ResetArrayItemGetter();
    EXPECT_EQ(back.GetNextArrayItem().GetString(), "x");

    // An object without members is stored as a row with an empty object, so it is found again. The
    // typed array without items in the next test leaves no row.
    KvsType empty;
    empty.SetStatus(Status::kSuccess);
    storage.setValue("e", empty);
    EXPECT_TRUE(storage.hasKey("e"));
    EXPECT_EQ(storage.getValue("e").GetStatus(), Status::kSuccess);
}

TEST_F(SqliteBackend, RowsOfAKeyAreReplacedAsAWhole)
{
    KeyValueStorageSqlite storage(m_path);
    storage.setValue("k", array_of({1, 2, 3}));
    // The second write has one row where the first had three. If the old rows stayed, index 1 and
    // 2 would still hold 2 and 3 and the value would read as an array 9, 2, 3.
    storage.setValue("k", array_of({9}));
    KvsType back = storage.getValue("k");
    EXPECT_FALSE(back.IsArray());
    EXPECT_EQ(back.GetSInt64(), 9);
    EXPECT_EQ(storage.getAllKeys(), (Keys{"k"}));

    // An array without items writes no row.
    KvsType no_items;
    // The value has a number type but no item, so the old row is deleted and the insert loop runs
    // zero times: the key disappears.
    no_items.impl().SetTypeImpl(Type::kSInt32);
    no_items.SetStatus(Status::kSuccess);
    storage.setValue("k", no_items);
    EXPECT_FALSE(storage.hasKey("k"));
    EXPECT_EQ(storage.getValue("k").GetStatus(), Status::kNotFound);
}

TEST_F(SqliteBackend, UnsupportedTypeChangesNothing)
{
    KeyValueStorageSqlite storage(m_path);
    storage.setValue("k", KvsType(1));
    KvsType unsupported(2);
    // This type has no writer, so the lookup throws before the transaction begins and the old
    // value 1 remains.
    unsupported.impl().SetTypeImpl(Type::kNotSupported);
    EXPECT_THROW(storage.setValue("k", unsupported), std::out_of_range);
    EXPECT_EQ(storage.getValue("k").GetSInt64(), 1);
}

TEST_F(SqliteBackend, FailedWriteRollsBackTheWholeValue)
{
    KeyValueStorageSqlite storage(m_path);
    storage.setValue("k", array_of({1, 2}));
    // A binary item whose text is not hexadecimal fails after the old rows
    // were deleted and the first new row was written.
    KvsType binary("\x01", 1UL);
    // The first item, byte 01, is valid and gets inserted; the conversion of "zz" then throws. The
    // rollback has to undo that insert as well as the deletion of the rows 1 and 2.
    binary.impl().AddStringItemImpl("zz");
    EXPECT_THROW(storage.setValue("k", binary), std::exception);
    KvsType back = storage.getValue("k");
    EXPECT_EQ(back.GetNumberOfArrayItems(), 2U);
    // Reading a number from an array gives its first item, here 1.
    EXPECT_EQ(back.GetSInt64(), 1);
    // The connection is usable afterwards.
    storage.setValue("k", KvsType(5));
    // A transaction left open would make the next BEGIN fail, so a second write proves that the
    // rollback ended it.
    EXPECT_EQ(storage.getValue("k").GetSInt64(), 5);
}

TEST_F(SqliteBackend, KeysRemovalAndSync)
{
    KeyValueStorageSqlite storage(m_path);
    EXPECT_TRUE(storage.getAllKeys().empty());
    EXPECT_NO_THROW(storage.removeKey("missing"));
    EXPECT_NO_THROW(storage.removeAllKeys());
    storage.setValue("a", array_of({1, 2}));
    // Keys are bound as parameters and never pasted into the SQL, so quotes, semicolons and
    // comment marks are ordinary characters of the key.
    storage.setValue("it's; DROP TABLE kvs_db; --", KvsType(1));
    EXPECT_EQ(storage.getAllKeys().size(), 2U);
    EXPECT_TRUE(storage.hasKey("it's; DROP TABLE kvs_db; --"));
    storage.removeKey("a");
    EXPECT_FALSE(storage.hasKey("a"));
    storage.removeAllKeys();
    EXPECT_TRUE(storage.getAllKeys().empty());
    EXPECT_FALSE(storage.isReadOnly());
    EXPECT_FALSE(storage.ExtIsReadOnly());
    EXPECT_EQ(storage.ExtGetErrorCode(), 0);
    EXPECT_NO_THROW(storage.syncToLocalStorage());
    ::unlink(m_path.c_str());
    // The file has lost its name while the connection is still open. SQLite itself need not
    // notice, but the sync looks the path up again and must report it.
    try {
        storage.syncToLocalStorage();
        FAIL();
    } catch (const ExceptionStorageLocationNotFound& e) {
        // Only a part of the message is compared, because a source location with a line number
        // stands before it.
        EXPECT_NE(std::string(e.what()).find("syncToLocalStorage() Datatabase requested: " + m_path +
                                             " is not found and will not be created"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(SqliteBackend, UnknownStoredTypeCodeFailsTheRead)
{
    {
        // Opening and closing a storage creates the table, which the sqlite3 tool needs for its
        // insert.
        KeyValueStorageSqlite storage(m_path);
    }
    if (!kvstore_test::have_tool("sqlite3")) {
        NX_SKIP_MISSING("sqlite3 is not installed");
    }
    // The stored codes run from 1 to 7, so 9 has no reader.
    sql("INSERT INTO kvs_db (key, index0, type) VALUES ('k', 0, 9);");
    KeyValueStorageSqlite storage(m_path);
    EXPECT_THROW(storage.getValue("k"), std::out_of_range);
}

TEST(SqliteBackendOpen, MissingFileIsNotCreated)
{
    kvstore_test::Temp_dir dir;
    const std::string path = dir.file("missing.db");
    try {
        KeyValueStorageSqlite storage(path);
        FAIL();
    } catch (const ExceptionStorageLocationNotFound& e) {
        EXPECT_NE(std::string(e.what()).find("create_db() Datatabase requested: " + path +
                                             " is not found and will not be created (PSE51 requirement). Please "
                                             "create an empty file to the wanted location."),
                  std::string::npos);
    }
    // The failed opening must not leave an empty file behind either.
    EXPECT_FALSE(kvstore_test::exists(path));
}

TEST(SqliteBackendOpen, WriteProtectedFileIsReadOnly)
{
    // File permissions do not hold root back, so the check needs an unprivileged user, and only
    // root can switch to one.
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to switch to an unprivileged user");
    }
    kvstore_test::Temp_dir dir;
    // The other user must be able to enter the directory to reach the file in it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.file("ro.db");
    kvstore_test::write_file(path, "");
    {
        // Root writes the table and one value while the file is still writable; the read-only
        // opening later could not create them.
        KeyValueStorageSqlite storage(path);
        storage.setValue("k", KvsType(1));
    }
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // The callback answers with a bool: true arrives here as status 0.
    const int status = kvstore_test::run_as_nobody([&] {
        KeyValueStorageSqlite storage(path);
        // The existing value must remain readable, and only the sync reports that the file cannot
        // be written.
        if (!storage.isReadOnly() || storage.getValue("k").GetSInt64() != 1) {
            return false;
        }
        try {
            storage.syncToLocalStorage();
            return false;
        } catch (const ExceptionPhysicalStorageError& e) {
            return std::string(e.what()).find("syncToLocalStorage() : writing kvs object to the storage failed: " +
                                              path) != std::string::npos;
        }
    });
    EXPECT_EQ(status, 0);

    // A write-protected file without the table fails on its first statement.
    const std::string bare = dir.file("bare.db");
    kvstore_test::write_file(bare, "");
    ASSERT_EQ(::chmod(bare.c_str(), 0444), 0);
    const int bare_status = kvstore_test::run_as_nobody([&] {
        // The constructor stands outside the try block: opening the bare file is expected to
        // succeed, and the error has to come from the query.
        KeyValueStorageSqlite storage(bare);
        try {
            (void)storage.getAllKeys();
            return false;
        } catch (const ExceptionPhysicalStorageError&) {
            return true;
        }
    });
    EXPECT_EQ(bare_status, 0);
}

// Two storages of one file, each used by a thread of its own, as two
// processes of an application would: SQLite's file locks make them take
// turns; no write fails for it and no stored value reads as absent.
TEST_F(SqliteBackend, TwoStoragesOfOneFileOnTwoThreadsTakeTurns)
{
    {
        KeyValueStorageSqlite storage(m_path);
        // Written before the threads start and not changed by them, so each later read must find
        // it.
        storage.setValue("kept", KvsType(7));
    }
    const int rounds = nx::testing::rounds(60, 2000);
    std::atomic<int> failures{0};
    std::atomic<int> absent{0};
    std::vector<std::string> errors;
    std::mutex errors_mutex;
    // Each thread runs this with a key and a connection of its own; only the file, the counters
    // and the error list are shared.
    auto use = [&](const std::string& key) {
        std::unique_ptr<KeyValueStorageSqlite> storage;
        for (int i = 0; i < rounds; ++i) {
            try {
                // Opened anew now and then: the opening takes its turn too.
                if (!storage || i % 20 == 0) {
                    // The old connection is closed before the new one opens, so a thread holds one
                    // at a time. If the opening throws, storage stays empty and the next round
                    // tries again.
                    storage.reset();
                    storage = std::make_unique<KeyValueStorageSqlite>(m_path);
                }
                storage->setValue(key, KvsType(i));
                // At least "kept" and the thread's own key exist by now, so an empty key list is
                // as wrong as a missing value.
                if (storage->getValue("kept").GetStatus() != Status::kSuccess || storage->getAllKeys().empty()) {
                    ++absent;
                }
            } catch (const std::exception& e) {
                ++failures;
                // The counters are atomic, but the vector is not, so adding to it needs the lock.
                const std::lock_guard guard(errors_mutex);
                errors.push_back(e.what());
            }
        }
    };
    std::thread other(use, "other");
    use("mine");
    other.join();
    // The other thread has been joined, so the error list can be read without the lock.
    EXPECT_EQ(failures.load(), 0) << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(absent.load(), 0);
    KeyValueStorageSqlite storage(m_path);
    // Each thread's last write has to survive: with 60 rounds both keys end at 59.
    EXPECT_EQ(storage.getValue("mine").GetSInt(), rounds - 1);
    EXPECT_EQ(storage.getValue("other").GetSInt(), rounds - 1);
}

} // namespace
} // namespace ara::per
