// The ETag cache: admission against the limit, eviction oldest first, one
// entry per (URI, ETag), newest first.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/exception.h"
#include "cache/cache_manager.h"

namespace ara::rest::impl {
namespace {

TEST(CacheManager, WithLimitZeroNothingIsStored)
{
    CacheManager cache;
    EXPECT_TRUE(cache.IsEnabled());
    EXPECT_FALSE(cache.StoreData("/a", "\"1\"", "x"));
    EXPECT_EQ(cache.GetItemCount(), 0u);
    EXPECT_EQ(cache.GetCacheSize(), 0u);
    EXPECT_THROW(cache.GetData("/a", "\"1\""), InvalidArgumentException);
}

TEST(CacheManager, AdmissionCountsTheLengthsOfUriETagAndContent)
{
    CacheManager cache;
    cache.SetCacheSizeLimit(100);
    const std::string uri = "/u";      // 2
    const std::string etag = "\"e\"";  // 3
    EXPECT_FALSE(cache.StoreData(uri, etag, std::string(96, 'c')));  // 101
    EXPECT_EQ(cache.GetItemCount(), 0u);
    // 100 is admitted, but the capacities of its texts (each at least its
    // length, the short ones at least the inline buffer) exceed 100, so it
    // is evicted again at once; the store still reports success.
    EXPECT_TRUE(cache.StoreData(uri, etag, std::string(95, 'c')));
    EXPECT_EQ(cache.GetItemCount(), 0u);
}

TEST(CacheManager, AnOversizedEntryKeepsTheOlderCopy)
{
    CacheManager cache;
    cache.SetCacheSizeLimit(1000);
    ASSERT_TRUE(cache.StoreData("/a", "\"1\"", "old"));
    EXPECT_FALSE(cache.StoreData("/a", "\"1\"", std::string(2000, 'n')));
    EXPECT_EQ(cache.GetData("/a", "\"1\""), "old");
}

TEST(CacheManager, StoringTheSamePairAgainLeavesOneEntryAtTheFront)
{
    CacheManager cache;
    cache.SetCacheSizeLimit(1024);
    ASSERT_TRUE(cache.StoreData("/a", "\"1\"", "first"));
    ASSERT_TRUE(cache.StoreData("/a", "\"2\"", "other"));
    ASSERT_TRUE(cache.StoreData("/a", "\"1\"", "second"));
    EXPECT_EQ(cache.GetItemCount(), 2u);
    EXPECT_EQ(cache.GetData("/a", "\"1\""), "second");
    const auto etags = cache.GetETags("/a");
    ASSERT_EQ(etags.size(), 2u);
    EXPECT_EQ(etags[0], "\"1\"");
    EXPECT_EQ(etags[1], "\"2\"");
    EXPECT_TRUE(cache.GetETags("/b").empty());
}

TEST(CacheManager, LoweringTheLimitEvictsOldestFirstAndZeroEmpties)
{
    CacheManager cache;
    cache.SetCacheSizeLimit(4096);
    const std::string body(200, 'b');
    for (const char* uri : {"/1", "/2", "/3", "/4"}) {
        ASSERT_TRUE(cache.StoreData(uri, "\"e\"", body));
    }
    ASSERT_EQ(cache.GetItemCount(), 4u);
    const std::size_t per_entry = cache.GetCacheSize() / 4;
    cache.SetCacheSizeLimit(per_entry * 2);
    EXPECT_EQ(cache.GetItemCount(), 2u);
    EXPECT_LE(cache.GetCacheSize(), per_entry * 2);
    EXPECT_THROW(cache.GetData("/1", "\"e\""), InvalidArgumentException);
    EXPECT_THROW(cache.GetData("/2", "\"e\""), InvalidArgumentException);
    EXPECT_EQ(cache.GetData("/4", "\"e\""), body);
    cache.SetCacheSizeLimit(0);
    EXPECT_EQ(cache.GetItemCount(), 0u);
}

TEST(CacheManager, AMissNamesUriAndETag)
{
    CacheManager cache;
    cache.SetCacheSizeLimit(1024);
    ASSERT_TRUE(cache.StoreData("/a", "\"1\"", "x"));
    try {
        cache.GetData("/a", "\"9\"");
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Cache entry not found for: Uri '/a', ETag '\"9\"'");
    }
}

// Many small entries (a client that reads many resources under a large
// limit): each store, look-up and eviction costs its own work, not a walk
// of the whole cache, so that filling and emptying stay quick.
TEST(CacheManager, AHundredThousandEntriesFillAndEmptyQuickly)
{
    CacheManager cache;
    cache.SetCacheSizeLimit(std::size_t(1) << 30);
    constexpr int count = 100000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(cache.StoreData("/r/" + std::to_string(i), "\"e\"", "v"));
    }
    EXPECT_EQ(cache.GetData("/r/0", "\"e\""), "v");
    EXPECT_EQ(cache.GetItemCount(), static_cast<std::size_t>(count));
    cache.SetCacheSizeLimit(1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(cache.GetItemCount(), 0u);
    EXPECT_EQ(cache.GetCacheSize(), 0u);
    EXPECT_LT(took, std::chrono::seconds(10))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST(CacheManager, ConcurrentStoresStayWithinTheLimit)
{
    CacheManager cache;
    cache.SetCacheSizeLimit(2048);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&cache, t] {
            for (int i = 0; i < 200; ++i) {
                cache.StoreData("/t" + std::to_string(t) + "/" + std::to_string(i % 7), "\"e\"", std::string(100, 'x'));
                cache.GetETags("/t0/1");
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_LE(cache.GetCacheSize(), 2048u);
    EXPECT_GT(cache.GetItemCount(), 0u);
}

} // namespace
} // namespace ara::rest::impl
