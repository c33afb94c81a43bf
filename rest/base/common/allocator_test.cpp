/*
 * Checks that memory goes back to the allocator it came from, with the size and alignment it was
 * requested with, whether it is held by an owning pointer, a container or a shared pointer.
 * Counting allocators record the requests, and the tests compare these records with `sizeof` and
 * `alignof` of the type that was made. Further tests cover the small blocks that the built-in
 * allocator reuses per thread. The default allocator is shared by the whole process, so tests that
 * need it untouched run in a fresh process, and the others put the built-in one back before they
 * end.
 */
#include "ara/rest/allocator.h"

#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "nx/testing/fresh_process.h"

namespace ara::rest {
namespace {

// Records every request and hands out heap memory; `fail` makes it return
// null instead.
class Counting_allocator : public Allocator {
public:
    using Allocator::allocate;
    using Allocator::deallocate;
    void* allocate(std::size_t size, std::size_t alignment) override
    {
        // Recorded before the failure is decided, so a refused request is listed too, while
        // `outstanding` stays as it was.
        allocations.push_back({size, alignment});
        if (fail) {
            return nullptr;
        }
        outstanding += size;
        // The aligned form serves even small alignments, because `deallocate` uses the aligned
        // delete throughout and the two forms must match.
        last = ::operator new(size, std::align_val_t{alignment});
        return last;
    }
    void deallocate(void* address, std::size_t size, std::size_t alignment) override
    {
        deallocations.push_back({size, alignment});
        // Subtracts the size the caller states, so freeing with a base's smaller size leaves a
        // remainder that the tests notice.
        outstanding -= size;
        ::operator delete(address, std::align_val_t{alignment});
    }
    bool is_equal(const Allocator& other) const override { return &other == this; }

    struct Request {
        std::size_t size;
        std::size_t alignment;
        bool operator==(const Request&) const = default;
    };
    std::vector<Request> allocations;
    std::vector<Request> deallocations;
    // Signed, so that giving back more than was taken shows as a negative number.
    std::int64_t outstanding = 0;
    // The address as it was allocated, for comparison with a pointer to a base.
    void* last = nullptr;
    bool fail = false;
};

// Throws once the memory has already been taken. The payload makes the recorded request 40 bytes
// at alignment 1.
struct Throws_on_make {
    Throws_on_make() { throw std::runtime_error("ctor"); }
    char payload[40];
};

// Listed first among the bases of the derived classes, which pushes the other base away from the
// start. On a usual 64-bit layout it takes 16 bytes, so `Second` begins at byte 16 of `Both`.
struct First {
    virtual ~First() = default;
    std::int64_t a = 1;
};
// The virtual destructor leads to the derived one, but it does not tell a deleter how many bytes
// were allocated.
struct Second {
    virtual ~Second() = default;
    std::int64_t b = 2;
};
// Second sits at an offset inside Both, so a pointer to it is not the
// address that was allocated.
struct Both : First, Second {
    // The count lives outside the object, so it can still be read after the destruction.
    explicit Both(int* destroyed) : m_destroyed(destroyed) {}
    ~Both() override { ++*m_destroyed; }
    int* m_destroyed;
    // Makes the object much larger than its base: 144 bytes against 16 for `Second` on a usual
    // 64-bit layout. Freeing with the wrong size therefore cannot go unnoticed.
    char more[100];
};

// Converted twice on its way to Second: to Middle first, then on to its
// base, each step at an offset of its own inside Deep.
struct Middle : Second {
    std::int64_t c = 3;
};
struct Deep : First, Middle {
    explicit Deep(int* destroyed) : m_destroyed(destroyed) {}
    ~Deep() override { ++*m_destroyed; }
    int* m_destroyed;
    char more[50];
};

// Plain classes, no virtual functions: the second base sits at an offset
// inside the derived class as well.
struct Plain_first {
    std::int64_t a = 1;
};
struct Plain_second {
    std::int64_t b = 2;
};
// No destructor here is virtual, so destroying through `Plain_second` would not run this one. The
// count rises only if the deleter still knows the type that was made.
struct Plain_both : Plain_first, Plain_second {
    explicit Plain_both(int* destroyed) : m_destroyed(destroyed) {}
    ~Plain_both() { ++*m_destroyed; }
    int* m_destroyed;
    char more[30];
};

// A virtual base: its place in the object is known only at run time.
struct Shared_base {
    virtual ~Shared_base() = default;
    std::int64_t s = 4;
};
struct Left : virtual Shared_base {
    std::int64_t l = 5;
};
struct Right : virtual Shared_base {
    std::int64_t r = 6;
};
// Holds a single `Shared_base`, common to both sides. The language allows no `static_cast` from a
// virtual base back to the derived class, so a deleter cannot find the start of the object that
// way.
struct Diamond : Left, Right {
    explicit Diamond(int* destroyed) : m_destroyed(destroyed) {}
    ~Diamond() override { ++*m_destroyed; }
    int* m_destroyed;
};

struct alignas(64) Wide {
    char bytes[64];
};

TEST(Rest_allocator, default_is_the_new_delete_allocator_once_fixed)
{
    // The first Set returns null only while nothing has fixed the default, and an earlier Get in
    // this process would already have done so.
    const std::string problem = nx::testing::run_in_fresh_process([] {
        // Null is never stored: the exchange puts the built-in allocator in its place and returns
        // the null that was there before.
        if (SetDefaultAllocator(nullptr) != nullptr) {
            return std::string("first Set did not return null");
        }
        if (GetDefaultAllocator() != NewDeleteAllocator() || GetDefaultAllocator() != GetDefaultAllocator()) {
            return std::string("default is not the NewDeleteAllocator");
        }
        return std::string();
    });
    EXPECT_EQ(problem, "");
}

TEST(Rest_allocator, set_returns_the_previous_default_and_null_restores_the_built_in)
{
    Counting_allocator mine;
    Allocator* before = GetDefaultAllocator();
    // Holds only if every earlier test in this process has put the built-in allocator back.
    EXPECT_EQ(before, NewDeleteAllocator());
    EXPECT_EQ(SetDefaultAllocator(&mine), before);
    EXPECT_EQ(GetDefaultAllocator(), &mine);
    // Also takes `mine` out of use before it goes out of scope. The default is a bare pointer and
    // would be left dangling.
    EXPECT_EQ(SetDefaultAllocator(nullptr), &mine);
    EXPECT_EQ(GetDefaultAllocator(), NewDeleteAllocator());
}

TEST(Rest_allocator, new_delete_allocator_is_equal_only_to_itself)
{
    Counting_allocator other;
    EXPECT_TRUE(*NewDeleteAllocator() == *NewDeleteAllocator());
    EXPECT_TRUE(*NewDeleteAllocator() != other);
    // Calls the method directly, as the operators compare addresses first and ask `is_equal` only
    // when these differ.
    EXPECT_FALSE(NewDeleteAllocator()->is_equal(other));
}

TEST(Rest_allocator, the_forms_without_an_alignment_use_16)
{
    Counting_allocator counting;
    Allocator& base = counting;
    void* address = base.allocate(24);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(address) % 16, 0u);
    base.deallocate(address, 24);
    // The caller named only 24 bytes; the 16 was filled in by the short form. The matching
    // deallocation must fill in the same value.
    EXPECT_EQ(counting.allocations, (std::vector<Counting_allocator::Request>{{24, 16}}));
    EXPECT_EQ(counting.deallocations, (std::vector<Counting_allocator::Request>{{24, 16}}));
    EXPECT_EQ(counting.outstanding, 0);
}

TEST(Rest_allocator, new_delete_allocator_honours_an_extended_alignment)
{
    Pointer<Wide> wide = MakePointer<Wide>(NewDeleteAllocator());
    // Plain operator new commonly guarantees only 16, so a multiple of 64 relies on the aligned
    // form being chosen.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 64, 0u);
}

TEST(Rest_allocator, make_pointer_refuses_a_null_allocator_and_a_null_allocation)
{
    try {
        MakePointer<int>(nullptr, 1);
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        // Both refusals throw the same type, so the text is what tells them apart.
        EXPECT_STREQ(e.what(), "Allocator cannot be null");
    }
    Counting_allocator failing;
    failing.fail = true;
    try {
        MakePointer<int>(&failing, 1);
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "ptr is null");
    }
    // With no memory handed out there is nothing to give back, so null must not reach
    // `deallocate`.
    EXPECT_TRUE(failing.deallocations.empty());
}

TEST(Rest_allocator, a_throwing_constructor_gives_every_byte_back)
{
    Counting_allocator counting;
    // The constructor's own exception must arrive unchanged after the memory has been freed.
    EXPECT_THROW(MakePointer<Throws_on_make>(&counting), std::runtime_error);
    const Counting_allocator::Request made{sizeof(Throws_on_make), alignof(Throws_on_make)};
    // Exactly one request of the object's own size, so the pointer keeps no bookkeeping in
    // allocated memory.
    EXPECT_EQ(counting.allocations, std::vector{made});
    EXPECT_EQ(counting.deallocations, std::vector{made});
    EXPECT_EQ(counting.outstanding, 0);
}

TEST(Rest_allocator, base_pointer_destroys_and_frees_the_derived_object)
{
    Counting_allocator counting;
    int destroyed = 0;
    {
        // The conversion moves the address to the `Second` part, while the deleter must still free
        // from the start of `Both`.
        Pointer<Second> second = MakePointer<Both>(&counting, &destroyed);
        ASSERT_NE(static_cast<void*>(second.get()), nullptr);
        EXPECT_EQ(second->b, 2);
    }
    EXPECT_EQ(destroyed, 1);
    const Counting_allocator::Request made{sizeof(Both), alignof(Both)};
    EXPECT_EQ(counting.deallocations, std::vector{made});
    EXPECT_EQ(counting.outstanding, 0);
}

TEST(Rest_allocator, a_pointer_converted_twice_still_frees_the_derived_object)
{
    Counting_allocator counting;
    int destroyed = 0;
    {
        Pointer<Middle> middle = MakePointer<Deep>(&counting, &destroyed);
        // `middle` gives up ownership here but is still destroyed at the end of the block. A count
        // of 1 shows that it freed nothing.
        Pointer<Second> second = std::move(middle);
        EXPECT_EQ(second->b, 2);
    }
    EXPECT_EQ(destroyed, 1);
    const Counting_allocator::Request made{sizeof(Deep), alignof(Deep)};
    EXPECT_EQ(counting.deallocations, std::vector{made});
    EXPECT_EQ(counting.outstanding, 0);
}

// A base whose place in the object is known only at run time (a virtual
// base), and one at a fixed offset of a class without virtual functions.
TEST(Rest_allocator, virtual_and_plain_bases_still_free_the_derived_object)
{
    // `convert` makes the pointer and lets it go before it returns, so the checks run after the
    // object should be gone. Size and alignment are passed in because the lambda does not know the
    // derived type.
    const auto frees_derived = [](auto convert, std::size_t size, std::size_t alignment) {
        Counting_allocator counting;
        int destroyed = 0;
        convert(counting, destroyed);
        EXPECT_EQ(destroyed, 1);
        const Counting_allocator::Request made{size, alignment};
        EXPECT_EQ(counting.deallocations, std::vector{made});
        EXPECT_EQ(counting.outstanding, 0);
    };
    frees_derived(
        [](Counting_allocator& counting, int& destroyed) {
            Pointer<Right> right = MakePointer<Diamond>(&counting, &destroyed);
            // Finding the virtual base needs the object alive, so the address is worked out at
            // this move and not during destruction.
            Pointer<Shared_base> shared = std::move(right);
            EXPECT_EQ(shared->s, 4);
        },
        sizeof(Diamond), alignof(Diamond));
    frees_derived(
        [](Counting_allocator& counting, int& destroyed) {
            Pointer<Plain_second> second = MakePointer<Plain_both>(&counting, &destroyed);
            // Proves that the base really lies at an offset, 8 bytes in on usual layouts. With
            // equal addresses the case would test nothing new.
            EXPECT_NE(static_cast<void*>(second.get()), counting.last);
            EXPECT_EQ(second->b, 2);
        },
        sizeof(Plain_both), alignof(Plain_both));
}

// The small blocks a thread gives back are its next allocations of their
// size; a block given back on another thread joins that thread's blocks.
// Under AddressSanitizer every block goes back to the heap instead.
TEST(Rest_allocator, new_delete_allocator_blocks_serve_again_on_any_thread)
{
    Allocator* allocator = NewDeleteAllocator();
    std::vector<void*> blocks;
    for (std::size_t size : {1u, 16u, 17u, 100u, 256u, 257u, 4000u}) {
        void* block = allocator->allocate(size);
        // Fills the whole block, including the place where a cached block keeps its link to the
        // next one. The link is written afresh when the block is given back.
        std::memset(block, 0x5a, size);
        // Only the address is kept for a later comparison; the block itself is given back on the
        // next line.
        blocks.push_back(block);
        // The size must be the one requested, since the block's class is worked out from it again.
        allocator->deallocate(block, size);
    }
    void* made_here = allocator->allocate(48);
    std::thread([&] {
        // The new thread starts with an empty cache, so this block becomes the only one in its
        // class there. The request for 40 bytes falls in the same class as 48 and gets it back.
        allocator->deallocate(made_here, 48);
        void* again = allocator->allocate(40);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(again, made_here);
#endif
        std::memset(again, 0x11, 40);
        // Goes into this thread's cache once more, which is emptied to the heap when the thread
        // ends.
        allocator->deallocate(again, 40);
    }).join();
    // A class serves the block given back last. On this thread that is the 17-byte one, as the
    // 48-byte request drew on another class.
    void* small = allocator->allocate(24);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(small, blocks[2]) << "the 17-byte block is a 32-byte one";
#endif
    allocator->deallocate(small, 24);
}

TEST(Rest_allocator, an_empty_deleter_frees_nothing)
{
    int value = 5;
    {
        // A deleter made without an allocator marks the object as not owned. `value` is on the
        // stack, so any attempt to free it would be an error.
        Pointer<int> unowned(&value, impl::Deleter<int>());
    }
    EXPECT_EQ(value, 5);
}

TEST(Rest_allocator, adapter_without_allocator_refuses_the_first_insertion)
{
    // An adapter without an allocator can be made and stored; the refusal comes only when memory
    // is first needed.
    std::vector<int, StdAllocator<int>> values{StdAllocator<int>(nullptr)};
    try {
        values.push_back(1);
        FAIL() << "no exception";
    } catch (const LogicException& e) {
        EXPECT_STREQ(e.what(), "Adapter has no allocator");
    }
}

TEST(Rest_allocator, adapter_asks_for_one_element_when_given_zero)
{
    Counting_allocator counting;
    StdAllocator<std::int64_t> adapter(&counting);
    std::int64_t* address = adapter.allocate(0);
    // Zero must be raised to one here as well. With 8 bytes taken and 0 given back, the two
    // records would differ.
    adapter.deallocate(address, 0);
    const Counting_allocator::Request one{sizeof(std::int64_t), alignof(std::int64_t)};
    EXPECT_EQ(counting.allocations, std::vector{one});
    EXPECT_EQ(counting.deallocations, std::vector{one});
    EXPECT_THROW(adapter.construct(static_cast<std::int64_t*>(nullptr), 1), InvalidArgumentException);
}

TEST(Rest_allocator, containers_and_shared_pointers_draw_on_the_allocator)
{
    Counting_allocator counting;
    {
        std::vector<std::string, StdAllocator<std::string>> texts{StdAllocator<std::string>(&counting)};
        texts.emplace_back("one");
        texts.emplace_back("two");
        EXPECT_GT(counting.outstanding, 0);
        // Unequal adapters: a move assignment copies element by element.
        std::vector<std::string, StdAllocator<std::string>> other{StdAllocator<std::string>(NewDeleteAllocator())};
        other = std::move(texts);
        EXPECT_EQ(other.size(), 2u);
        // The target keeps its own adapter after the move. Had it taken over the other one, its
        // memory would have come from `counting`.
        EXPECT_EQ(other.get_allocator().GetAllocator(), NewDeleteAllocator());
    }
    EXPECT_EQ(counting.outstanding, 0);

    Allocator* before = SetDefaultAllocator(&counting);
    {
        std::shared_ptr<std::string> shared = MakeSharedPointer<std::string>("shared");
        EXPECT_EQ(*shared, "shared");
        // Two requests come from the vector, which grew from one element to two, and one from the
        // shared pointer. Object and reference counts therefore share a single block.
        EXPECT_EQ(counting.allocations.size(), 3u);
    }
    // Must happen before `counting` goes out of scope, or the default would point at a destroyed
    // object.
    SetDefaultAllocator(before);
    EXPECT_EQ(counting.outstanding, 0);
}

// An allocator safe for use from many threads, counting what it holds.
class Shared_counting_allocator : public Allocator {
public:
    using Allocator::allocate;
    using Allocator::deallocate;
    void* allocate(std::size_t size, std::size_t alignment) override
    {
        ++made;
        outstanding += static_cast<std::int64_t>(size);
        return ::operator new(size, std::align_val_t{alignment});
    }
    void deallocate(void* address, std::size_t size, std::size_t alignment) override
    {
        outstanding -= static_cast<std::int64_t>(size);
        ::operator delete(address, std::align_val_t{alignment});
    }
    bool is_equal(const Allocator& other) const override { return &other == this; }

    // Both counters are atomic because several threads allocate and free at the same moment.
    std::atomic<int> made{0};
    std::atomic<std::int64_t> outstanding{0};
};

// Threads ask for the default at once before any was fixed, then make and
// free objects on it while another thread swaps it: all see the one
// built-in default first, and every object goes back to the allocator that
// made it, whichever is the default by then.
TEST(Rest_allocator, the_default_is_fixed_once_and_swapped_while_others_allocate)
{
    const std::string problem = nx::testing::run_in_fresh_process([] {
        constexpr int kThreads = 4;
        std::vector<Allocator*> first(kThreads, nullptr);
        std::atomic<int> asked{0};
        std::atomic<int> ready{0};
        // Declared before the threads and alive until they are joined, as their objects may still
        // have to be freed through it.
        Shared_counting_allocator counting;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                // Holds each thread until all four have started, so that their first Gets really
                // compete to fix the default. One exchange wins, and the others return the value
                // it stored.
                while (ready.load() < kThreads) {
                }
                // Each thread writes only its own element, so the vector needs no lock.
                first[static_cast<std::size_t>(t)] = GetDefaultAllocator();
                // Raised only after the first Get, because a swap before it could show that thread
                // `counting` instead of the built-in allocator.
                ++asked;
                for (int n = 0; n < 2000; ++n) {
                    // The default may change right after this Get, so the pointer has to remember
                    // the allocator it was given. The shared pointer on the next line reads the
                    // default by itself and may land on the other one.
                    auto value = MakePointer<std::int64_t>(GetDefaultAllocator(), n);
                    auto shared = MakeSharedPointer<std::string>("made on the default, long enough for the heap");
                }
            });
        }
        std::thread swapper([&] {
            while (asked.load() < kThreads) {
            }
            for (int n = 0; n < 2000; ++n) {
                // Even rounds set `counting` and odd ones restore the built-in allocator, so the
                // last round, 1999, ends on the built-in one.
                SetDefaultAllocator(n % 2 == 0 ? &counting : nullptr);
            }
        });
        for (auto& thread : threads) {
            thread.join();
        }
        swapper.join();
        SetDefaultAllocator(nullptr);
        for (Allocator* seen : first) {
            if (seen != NewDeleteAllocator()) {
                return std::string("a thread's first default was not the built-in one");
            }
        }
        // Read only after every join, when all objects are gone. Anything but zero means that some
        // memory was returned to the wrong allocator.
        if (counting.outstanding.load() != 0) {
            return std::to_string(counting.outstanding.load()) + " bytes never went back";
        }
        return std::string();
    });
    EXPECT_EQ(problem, "");
}

} // namespace
} // namespace ara::rest
