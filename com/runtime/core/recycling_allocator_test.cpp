#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "nx/com/recycling_allocator.h"

namespace {

namespace recycling = nx::com::recycling;

// Every size up to the largest kept block and beyond gets storage it can fill
// completely (the address sanitizer build checks the bounds), and a block
// given back is the next one handed out for a request of its size.
TEST(Recycling_allocator_test, EverySizeIsUsableAndFreedBlocksComeBack)
{
    for (std::size_t bytes : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{200},
                              std::size_t{512}, std::size_t{513}, std::size_t{4096}}) {
        SCOPED_TRACE(bytes);
        void* block = recycling::allocate(bytes);
        std::memset(block, 0xA5, bytes);
        recycling::deallocate(block, bytes);
        void* again = recycling::allocate(bytes);
        std::memset(again, 0x5A, bytes);
        if (bytes <= recycling::largest_block) {
            EXPECT_EQ(again, block);
        }
        recycling::deallocate(again, bytes);
    }
    recycling::deallocate(nullptr, 8);
}

struct Counted {
    explicit Counted(std::atomic<int>& live) : live(live) { ++live; }
    ~Counted() { --live; }
    std::atomic<int>& live;
    char body[100]{};
};

// Objects made on one thread and released on others, while those threads
// come and go: every object is destroyed once, and the blocks a finished
// thread gave back are handed out again on another.
TEST(Recycling_allocator_test, BlocksMoveBetweenThreadsAndSurviveTheirEnd)
{
    std::atomic<int> live{0};
    constexpr int objects = 1000;
    std::vector<std::shared_ptr<Counted>> made;
    made.reserve(objects);
    for (int i = 0; i < objects; ++i) {
        made.push_back(nx::com::make_recycled<Counted>(live));
    }
    EXPECT_EQ(live.load(), objects);
    std::vector<const void*> addresses;
    for (const auto& object : made) {
        addresses.push_back(object.get());
    }

    std::vector<std::thread> releasers;
    const int per_thread = objects / 4;
    for (int t = 0; t < 4; ++t) {
        releasers.emplace_back([&made, t, per_thread] {
            for (int i = t * per_thread; i < (t + 1) * per_thread; ++i) {
                made[static_cast<std::size_t>(i)].reset();
            }
        });
    }
    for (auto& thread : releasers) {
        thread.join();
    }
    EXPECT_EQ(live.load(), 0);

    std::vector<std::shared_ptr<Counted>> remade;
    std::thread maker([&] {
        for (int i = 0; i < objects; ++i) {
            remade.push_back(nx::com::make_recycled<Counted>(live));
        }
    });
    maker.join();
    std::sort(addresses.begin(), addresses.end());
    const auto reused = std::count_if(remade.begin(), remade.end(), [&](const auto& object) {
        return std::binary_search(addresses.begin(), addresses.end(), static_cast<const void*>(object.get()));
    });
    EXPECT_GT(reused, 0);
    remade.clear();
    EXPECT_EQ(live.load(), 0);
}

// Made before the thread first uses the allocator, so destroyed after the
// thread's cache is gone: what it frees and makes then goes to the heap and
// comes from there (the address sanitizer build checks both).
struct Late_at_exit {
    ~Late_at_exit()
    {
        recycling::deallocate(kept, 100);
        void* made = recycling::allocate(100);
        std::memset(made, 0x3C, 100);
        recycling::deallocate(made, 100);
        if (done != nullptr) {
            done->store(true);
        }
    }
    void* kept{nullptr};
    std::atomic<bool>* done{nullptr};
};

// Only the test's own thread reaches it.
thread_local Late_at_exit late;

TEST(Recycling_allocator_test, BlocksGoToTheHeapAfterTheThreadsCacheIsGone)
{
    std::atomic<bool> done{false};
    std::thread thread([&done] {
        late.done = &done;
        late.kept = recycling::allocate(100);
        void* cached = recycling::allocate(100);
        recycling::deallocate(cached, 100);
    });
    thread.join();
    EXPECT_TRUE(done.load());
}

} // namespace
