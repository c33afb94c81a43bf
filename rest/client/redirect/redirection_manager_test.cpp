// The store of permanent redirections: first target wins, keys exact.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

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
    // The second store for the same source changed nothing, so the target is still /b and not /c.
    EXPECT_EQ(store.GetRedirectedAddress("http://h:1/a"), "http://h:1/b");
    EXPECT_EQ(store.GetRedirectedUri("http://h:1/a").GetPath().ToString(false), "/b");
    EXPECT_FALSE(store.IsRedirected("http://h:1/A"));
    // Keys are compared without case folding, so /A is a different source. The lookup throws
    // InvalidArgumentException, caught here through the standard type.
    EXPECT_THROW(store.GetRedirectedAddress("http://h:1/A"), std::invalid_argument);
}

TEST(RedirectionManager, GrowthIsBounded)
{
    RedirectionManager store;
    // Tries 1034 distinct sources: /s0 to /s1023 fill the store, and the last ten are dropped
    // without an error. Earlier entries are not evicted to make room.
    for (std::size_t i = 0; i < RedirectionManager::kMaxEntries + 10; ++i) {
        store.StorePermanentRedirection("/s" + std::to_string(i), "/t");
    }
    EXPECT_EQ(store.GetCount(), RedirectionManager::kMaxEntries);
    EXPECT_TRUE(store.IsRedirected("/s0"));
}

// Sends on several threads share the store: two that learn different
// targets for one source at once leave one target, the one every reader
// sees from its first look on; distinct sources stored at once stop at the
// bound.
TEST(RedirectionManager, StoresAndLooksUpOnFourThreadsAgreeOnOneTargetAndTheBound)
{
    RedirectionManager store;
    // 1064 sources, 40 more than fit. Each writer goes through them in ascending order, so by the
    // time either one tries /s1024, all sources below it are stored. The final content is
    // therefore exactly /s0 to /s1023, however the threads interleave.
    const std::size_t sources = RedirectionManager::kMaxEntries + 40;
    std::atomic<int> disagreements{0};
    {
        // Counts two writers and two readers; none starts before all four have arrived, which
        // makes real overlap likely.
        std::latch start(4);
        std::vector<std::jthread> threads;
        for (const char* target : {"/left", "/right"}) {
            // The target is captured by value because the loop variable is gone once the next
            // thread is created.
            threads.emplace_back([&, target] {
                start.arrive_and_wait();
                for (std::size_t i = 0; i < sources; ++i) {
                    store.StorePermanentRedirection("/s" + std::to_string(i), target);
                }
            });
        }
        for (int reader = 0; reader < 2; ++reader) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                // Readers stop at the bound, since later sources are not stored and waiting for
                // them would run into the time limit.
                for (std::size_t i = 0; i < RedirectionManager::kMaxEntries; ++i) {
                    const std::string source = "/s" + std::to_string(i);
                    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (!store.IsRedirected(source)) {
                        if (std::chrono::steady_clock::now() > give_up) {
                            ++disagreements;
                            return;
                        }
                        std::this_thread::yield();
                    }
                    const std::string first = store.GetRedirectedAddress(source);
                    // A store that replaced its target would let these reads differ when the other
                    // writer reaches the same source between them.
                    if (store.GetRedirectedAddress(source) != first ||
                        store.GetRedirectedUri(source).GetPath().ToString(false) != first) {
                        ++disagreements;
                    }
                }
            });
        }
    }
    // The jthreads join when the block above ends, so the counter and the store are final here.
    EXPECT_EQ(disagreements.load(), 0);
    EXPECT_EQ(store.GetCount(), RedirectionManager::kMaxEntries);
    EXPECT_FALSE(store.IsRedirected("/s" + std::to_string(sources - 1)));
}

} // namespace
} // namespace ara::rest::impl
