// The store of permanent redirections: first target wins, keys exact.

#include <gtest/gtest.h>

#include <string>

#include "redirect/redirection_manager.h"

namespace ara::rest::impl {
namespace {

TEST(RedirectionManager, TheFirstTargetStaysAndKeysAreExact)
{
    RedirectionManager store;
    EXPECT_FALSE(store.IsRedirected("http://h:1/a"));
    store.StorePermanentRedirection("http://h:1/a", "http://h:1/b");
    store.StorePermanentRedirection("http://h:1/a", "http://h:1/c");
    EXPECT_TRUE(store.IsRedirected("http://h:1/a"));
    EXPECT_EQ(store.GetRedirectedAddress("http://h:1/a"), "http://h:1/b");
    EXPECT_EQ(store.GetRedirectedUri("http://h:1/a").GetPath().ToString(false), "/b");
    EXPECT_FALSE(store.IsRedirected("http://h:1/A"));
    EXPECT_THROW(store.GetRedirectedAddress("http://h:1/A"), std::invalid_argument);
}

TEST(RedirectionManager, GrowthIsBounded)
{
    RedirectionManager store;
    for (std::size_t i = 0; i < RedirectionManager::kMaxEntries + 10; ++i) {
        store.StorePermanentRedirection("/s" + std::to_string(i), "/t");
    }
    EXPECT_EQ(store.GetCount(), RedirectionManager::kMaxEntries);
    EXPECT_TRUE(store.IsRedirected("/s0"));
}

} // namespace
} // namespace ara::rest::impl
