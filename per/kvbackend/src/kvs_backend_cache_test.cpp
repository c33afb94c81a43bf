/*
 * Runs the cache over a real SQLite file and checks both sides of it: what the cache holds,
 * through get_stats(), and what has reached the database, through a pointer that bypasses the
 * cache. Sizes are chosen against the cache limits, with filler() giving the value that makes a
 * one-character key and its value add up to the stated size. Write failures are provoked by
 * deleting the database file under an open cache.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kvs_backend/kvs_backend_cache.h"
#include "kvs_backend/kvs_backend_sqlite.h"
#include "test_support.h"

namespace {

using kvs_backend::Cache_status;
using kvs_backend::Kvs_backend_cache;
using kvs_backend::Kvs_backend_sqlite;
using status = kvs_backend::Kvs_database::status;
using namespace kvbackend_test;

// A key of one character and a value making `size` bytes together.
std::vector<std::uint8_t> filler(std::size_t size) { return std::vector<std::uint8_t>(size - 1, 0x5a); }

// Shared setup. The path is initialised from dir and must therefore be declared after it; the
// accounting outlives the caches, which are local to the tests.
class KvsBackendCache : public ::testing::Test {
protected:
    void SetUp() override { writable_configuration(); }

    std::unique_ptr<Kvs_backend_cache> make_cache(std::int32_t size, std::int32_t limit)
    {
        bool const yes = true;
        bool const no = false;
        auto backend = std::make_unique<Kvs_backend_sqlite>(accounting, path, yes, no, no);
        // Borrowed pointer: the cache takes ownership in the next statement. stored() may be used
        // only while the cache made last is alive.
        database = backend.get();
        return std::make_unique<Kvs_backend_cache>(std::move(backend), size, limit);
    }

    bool stored(const std::string& key) { return database->has_key(key); }
    // True for a cached removal as well, since that also has an entry.
    bool cached(const Kvs_backend_cache& cache, const std::string& key) { return cache.get_stats().count(key) == 1; }

    Temp_dir dir;
    std::string path = dir.file("cache.db");
    Test_accounting accounting;
    Kvs_backend_sqlite* database = nullptr;
};

// Each case must throw and log the same text. The message shows the setting as passed in, before
// its conversion to an unsigned type.
TEST_F(KvsBackendCache, RejectsInvalidSettings)
{
    Log_capture log;
    struct Case {
        std::int32_t size;
        std::int32_t limit;
        const char* text;
    };
    const Case cases[] = {
        {1000, 101, "Kvs_backend_cache invalid flush_limit_percentage 101"},
        {0, 101, "Kvs_backend_cache invalid flush_limit_percentage 101"}, // percentage tested first
        {0, 50, "Kvs_backend_cache invalid cache_size 0"},
        {1000, -1, "Kvs_backend_cache invalid flush_limit_percentage -1"},
        {-5, 50, "Kvs_backend_cache invalid cache_size -5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            make_cache(c.size, c.limit);
            // Reached only if the constructor accepted the settings.
            ADD_FAILURE();
        } catch (const kvs_backend::ExceptionLogicError& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        EXPECT_TRUE(log.contains_in("PM", ara::log::LogLevel::kError, c.text));
    }
}

TEST_F(KvsBackendCache, ItemsFromTheThresholdOnBypassTheCache)
{
    // The threshold is 50 percent of 1000, that is 500 bytes with the key included: 499 is cached,
    // 500 goes straight to the database.
    auto cache = make_cache(1000, 50);
    EXPECT_EQ(cache->set_value("a", filler(499)), status::Success);
    EXPECT_TRUE(cached(*cache, "a"));
    EXPECT_FALSE(stored("a"));
    EXPECT_EQ(cache->get_cache_usage(), 499u);

    EXPECT_EQ(cache->set_value("b", filler(500)), status::Success);
    EXPECT_FALSE(cached(*cache, "b"));
    EXPECT_TRUE(stored("b"));

    // A too-big write of a cached key replaces the cached change.
    EXPECT_EQ(cache->set_value("a", filler(600)), status::Success);
    EXPECT_FALSE(cached(*cache, "a"));
    std::vector<std::uint8_t> value;
    EXPECT_EQ(cache->get_value("a", value), status::Success);
    // 599 is the new value without its key byte; the old cached one had 498, so the answer comes
    // from the database.
    EXPECT_EQ(value.size(), 599u);
}

// Storing "s" would bring usage to 1003 or 1004, above 1000, so purging starts with the older "p".
// With 54 bytes left the total is 504, or 50.4 percent, which rounds to 50 and stops. With 55 it
// is 505, or 50.5 percent, which rounds to 51, so "q" goes too.
TEST_F(KvsBackendCache, PurgesUntilUsageRoundsToTheLimit)
{
    struct Case {
        std::size_t second_size;
        bool second_stays_cached;
    };
    // The new item (450) and what stays must round to at most 50%.
    for (const Case c : {Case{54, true}, Case{55, false}}) {
        SCOPED_TRACE(c.second_size);
        // Drops the file of the previous round, so that stored() does not find its keys.
        std::filesystem::remove(path);
        auto cache = make_cache(1000, 50);
        ASSERT_EQ(cache->set_value("p", filler(499)), status::Success);
        ASSERT_EQ(cache->set_value("q", filler(c.second_size)), status::Success);
        ASSERT_EQ(cache->set_value("s", filler(450)), status::Success);
        EXPECT_TRUE(stored("p"));
        EXPECT_FALSE(cached(*cache, "p"));
        EXPECT_EQ(cached(*cache, "q"), c.second_stays_cached);
        EXPECT_EQ(stored("q"), !c.second_stays_cached);
        EXPECT_TRUE(cached(*cache, "s"));
        EXPECT_EQ(cache->get_cache_usage(), 450u + (c.second_stays_cached ? c.second_size : 0u));
        cache.reset();
    }
}

// A limit of 0 makes the threshold 0, so every item counts as too big. Writes and removals reach
// the database at once and leave no entry.
TEST_F(KvsBackendCache, ZeroLimitWritesEverythingThrough)
{
    auto cache = make_cache(1000, 0);
    EXPECT_EQ(cache->set_value("a", bytes("1")), status::Success);
    EXPECT_TRUE(stored("a"));
    cache->remove_key("a");
    EXPECT_FALSE(stored("a"));
    EXPECT_TRUE(cache->get_stats().empty());
    EXPECT_EQ(cache->get_cache_usage(), 0u);
}

TEST_F(KvsBackendCache, KeyWrittenTwiceGetsASecondChance)
{
    auto cache = make_cache(1000, 50);
    ASSERT_EQ(cache->set_value("b", filler(499)), status::Success);
    ASSERT_EQ(cache->set_value("a", filler(54)), status::Success);
    // The same 54 bytes again: only the write count changes, not the usage.
    ASSERT_EQ(cache->set_value("a", std::vector<std::uint8_t>(53, 1)), status::Success);
    auto const since = cache->get_stats().at("a").cached_since;
    EXPECT_EQ(cache->get_stats().at("a").write_count, 2);

    // Usage would be 1003, so one entry must go. Both candidate lists hold one key, and on equal
    // length the list of rewritten keys is used first, which picks "a". Demoted to one write it
    // joins "b", and the older of the two is purged; 504 bytes then round to 50 percent.
    ASSERT_EQ(cache->set_value("c", filler(450)), status::Success);
    // "a" was taken first but demoted; the older "b" went instead.
    EXPECT_TRUE(stored("b"));
    ASSERT_TRUE(cached(*cache, "a"));
    EXPECT_EQ(cache->get_stats().at("a").write_count, 1);
    // Neither rewriting nor demotion renews the time of entry.
    EXPECT_EQ(cache->get_stats().at("a").cached_since, since);
    EXPECT_FALSE(stored("a"));
}

// Among keys written several times the least written goes first, whatever
// the order of their names.
TEST_F(KvsBackendCache, LeastWrittenOfTheRewrittenKeysIsPurgedFirst)
{
    auto cache = make_cache(1000, 80);
    for (int write = 0; write < 4; ++write) {
        ASSERT_EQ(cache->set_value("z", filler(300)), status::Success);
    }
    for (int write = 0; write < 3; ++write) {
        ASSERT_EQ(cache->set_value("a", filler(300)), status::Success);
    }
    // 600 bytes are cached and 450 more exceed 1000. Purging "a" leaves 750, which is 75 percent
    // and below the limit of 80, so "z" stays.
    ASSERT_EQ(cache->set_value("c", filler(450)), status::Success);
    EXPECT_TRUE(stored("a"));
    EXPECT_FALSE(cached(*cache, "a"));
    EXPECT_FALSE(stored("z"));
    ASSERT_TRUE(cached(*cache, "z"));
    EXPECT_EQ(cache->get_stats().at("z").write_count, 4);
    EXPECT_TRUE(cached(*cache, "c"));
    EXPECT_EQ(cache->get_cache_usage(), 750u);
}

TEST_F(KvsBackendCache, RemovedEntriesHideStoredKeys)
{
    auto cache = make_cache(1000, 50);
    // Written past the cache, so that "x" is only stored, "b" is on both sides and "a" is only
    // cached.
    ASSERT_EQ(database->set_value("x", bytes("db")), status::Success);
    ASSERT_EQ(database->set_value("b", bytes("db")), status::Success);
    ASSERT_EQ(cache->set_value("a", bytes("cache")), status::Success);
    ASSERT_EQ(cache->set_value("b", bytes("cache")), status::Success);
    EXPECT_EQ(cache->get_all_keys(), (std::vector<std::string>{"a", "b", "x"}));

    cache->remove_key("x");
    cache->remove_key("b");
    EXPECT_FALSE(cache->has_key("x"));
    EXPECT_FALSE(cache->has_key("b"));
    std::vector<std::uint8_t> value;
    EXPECT_EQ(cache->get_value("b", value), status::NotFound);
    EXPECT_EQ(cache->get_all_keys(), std::vector<std::string>{"a"});
    EXPECT_TRUE(stored("x")); // until the next synchronisation

    cache->sync_to_storage();
    EXPECT_FALSE(stored("x"));
    EXPECT_FALSE(stored("b"));
    EXPECT_TRUE(stored("a"));
    EXPECT_TRUE(cache->get_stats().empty());
    // Synchronising also releases the budget reserved for the changes.
    EXPECT_EQ(cache->get_pending_write_size(), 0u);
}

TEST_F(KvsBackendCache, BudgetIsReservedForCachedChanges)
{
    // Large enough that neither space nor the item threshold plays a part; only the budget decides
    // here.
    auto cache = make_cache(100000, 50);
    accounting.budget = 4096;
    // The budget and the read-only answer are the accounting's, asked afresh
    // through the cache and the database alike.
    EXPECT_EQ(cache->bytes_left(), 4096u);
    EXPECT_FALSE(cache->is_read_only());
    accounting.read_only = true;
    EXPECT_TRUE(cache->is_read_only());
    EXPECT_TRUE(database->is_read_only());
    accounting.read_only = false;
    EXPECT_EQ(cache->set_value("a", bytes("1")), status::Success);
    EXPECT_EQ(cache->get_pending_write_size(), 2048u);
    // Rewriting a cached key only needs the difference.
    EXPECT_EQ(cache->data_size_to_be_written("a", bytes("2")), 0u);
    EXPECT_EQ(cache->set_value("a", bytes("2")), status::Success);
    EXPECT_EQ(cache->set_value("b", bytes("1")), status::Success);
    auto const stats_before = cache->get_stats().size();
    // "a" and "b" reserve 2048 each, so a third key would need 6144 of 4096. The refusal must
    // leave no entry behind.
    EXPECT_EQ(cache->set_value("c", bytes("1")), status::WriteLimitExceeded);
    EXPECT_EQ(cache->get_stats().size(), stats_before);
    EXPECT_EQ(cache->set_values({{"c", bytes("1")}}), status::WriteLimitExceeded);

    // The database knows nothing of the cache's reservations and accepts this write.
    ASSERT_EQ(database->set_value("stored", bytes("v")), status::Success);
    // Refused removals answer as the database's own do.
    try {
        cache->remove_key("stored");
        ADD_FAILURE();
    } catch (const kvs_backend::ExceptionPhysicalStorageError& e) {
        EXPECT_EQ(std::string(e.what()), "Write limit reached in remove key");
    }
    EXPECT_THROW(cache->remove_keys({"stored", "absent"}), kvs_backend::ExceptionPhysicalStorageError);
    // The list was refused as a whole, so the stored key is still there.
    EXPECT_TRUE(cache->has_key("stored"));
    // A key stored nowhere costs nothing to remove.
    EXPECT_NO_THROW(cache->remove_key("absent"));
    EXPECT_NO_THROW(cache->remove_keys({"absent"}));
}

TEST_F(KvsBackendCache, MetadataWriteFlushesPendingChangesFirst)
{
    auto cache = make_cache(1000, 50);
    ASSERT_EQ(cache->set_value("a", bytes("1")), status::Success);
    EXPECT_EQ(cache->meta_set_value("m", "x"), status::Success);
    // The cache was far from full; only the metadata write caused the flush.
    EXPECT_TRUE(stored("a"));
    std::string text;
    EXPECT_EQ(cache->meta_get_value("m", text), status::Success);
    EXPECT_EQ(text, "x");
}

TEST_F(KvsBackendCache, DestructionWritesPendingChanges)
{
    {
        auto cache = make_cache(1000, 50);
        ASSERT_EQ(cache->set_value("a", bytes("1")), status::Success);
    }
    EXPECT_EQ(sqlite3_cli(path, "SELECT key, hex(value) FROM kvs_db;"), "a|31");
}

TEST_F(KvsBackendCache, FailedSyncKeepsEveryChange)
{
    Log_capture log;
    auto cache = make_cache(1000, 50);
    ASSERT_EQ(cache->set_value("a", bytes("1")), status::Success);
    // "b" is stored nowhere, yet its removal is cached, because the cache does not ask the
    // database first.
    cache->remove_key("b");
    std::filesystem::remove(path);
    try {
        cache->sync_to_storage();
        ADD_FAILURE();
    } catch (const kvs_backend::ExceptionPhysicalStorageError& e) {
        EXPECT_EQ(std::string(e.what()), "sync to storage failed");
    }
    EXPECT_TRUE(log.contains_in("PM", ara::log::LogLevel::kWarn, "sync to storage failed"));
    // Writing failed before the removals and the reset, so both changes are still pending.
    EXPECT_EQ(cache->get_stats().size(), 2u);
    std::vector<std::uint8_t> value;
    EXPECT_EQ(cache->get_value("a", value), status::Success);
    EXPECT_EQ(cache->get_stats().at("b").status, Cache_status::Removed);
}

TEST_F(KvsBackendCache, FailedPurgeKeepsThePurgedEntries)
{
    auto cache = make_cache(1000, 50);
    ASSERT_EQ(cache->set_value("p", filler(499)), status::Success);
    ASSERT_EQ(cache->set_value("q", filler(300)), status::Success);
    auto const usage = cache->get_cache_usage();
    std::filesystem::remove(path);
    // 799 bytes are cached and 450 more do not fit. Without "p" the total is 750, still 75
    // percent, so "q" is chosen as well. The write of both fails, and entries leave the cache only
    // after a successful write.
    EXPECT_EQ(cache->set_value("s", filler(450)), status::GeneralError);
    EXPECT_TRUE(cached(*cache, "p"));
    EXPECT_TRUE(cached(*cache, "q"));
    EXPECT_FALSE(cached(*cache, "s"));
    EXPECT_EQ(cache->get_cache_usage(), usage);
    // A too-big write that fails keeps the earlier cached change of its key.
    EXPECT_EQ(cache->set_value("q", filler(700)), status::GeneralError);
    std::vector<std::uint8_t> value;
    EXPECT_EQ(cache->get_value("q", value), status::Success);
    // 299 bytes is the value cached before, not the 699 of the failed write.
    EXPECT_EQ(value.size(), 299u);
}

TEST_F(KvsBackendCache, RemoveAllKeysDropsPendingChanges)
{
    auto cache = make_cache(1000, 50);
    ASSERT_EQ(database->set_value("stored", bytes("v")), status::Success);
    ASSERT_EQ(cache->set_value("a", bytes("1")), status::Success);
    cache->remove_all_keys();
    // Covers both sides: "stored" was in the database, "a" only in the cache.
    EXPECT_TRUE(cache->get_all_keys().empty());
    EXPECT_EQ(cache->get_cache_usage(), 0u);
}

TEST_F(KvsBackendCache, WriteCountSaturates)
{
    auto cache = make_cache(1000, 50);
    // More writes than a 16-bit counter can hold; without the stop at 65535 it would wrap and end
    // at 4, making the key look rarely written.
    for (int i = 0; i < 65540; ++i) {
        ASSERT_EQ(cache->set_value("k", bytes("v")), status::Success);
    }
    EXPECT_EQ(cache->get_stats().at("k").write_count, 65535);
}

} // namespace
