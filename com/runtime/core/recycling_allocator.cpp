#include "nx/com/recycling_allocator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NX_RECYCLING_POISON(block, bytes) ASAN_POISON_MEMORY_REGION(block, bytes)
#define NX_RECYCLING_UNPOISON(block, bytes) ASAN_UNPOISON_MEMORY_REGION(block, bytes)
#else
#define NX_RECYCLING_POISON(block, bytes) ((void)(block), (void)(bytes))
#define NX_RECYCLING_UNPOISON(block, bytes) ((void)(block), (void)(bytes))
#endif

namespace nx::com::recycling {

namespace {

constexpr std::size_t smallest_block = 64;
constexpr std::size_t classes = 4; // 64, 128, 256 and 512 bytes
static_assert(smallest_block << (classes - 1) == largest_block);
// Freed blocks one thread keeps of each size; beyond that it hands a batch
// to the shared store, and it takes a batch from there when it has none.
constexpr std::size_t kept_per_thread = 64;
constexpr std::size_t batch = kept_per_thread / 2;
// Blocks the shared store keeps of each size; the rest go back to the heap,
// so a burst of calls does not hold its memory for ever.
constexpr std::size_t kept_shared = 1024;

struct Free_block {
    Free_block* next;
};

constexpr std::size_t class_of(std::size_t bytes)
{
    return static_cast<std::size_t>(std::countr_zero(std::bit_ceil(std::max(bytes, smallest_block)))) -
        static_cast<std::size_t>(std::countr_zero(smallest_block));
}

constexpr std::size_t block_size(std::size_t size_class) { return smallest_block << size_class; }

// A free block's first bytes hold the link; the rest stays untouchable while
// it is free, so a use after release still trips the address sanitizer.
void poison(Free_block* block, std::size_t size_class) noexcept
{
    NX_RECYCLING_POISON(reinterpret_cast<char*>(block) + sizeof(Free_block),
                        block_size(size_class) - sizeof(Free_block));
}

void unpoison(void* block, std::size_t size_class) noexcept { NX_RECYCLING_UNPOISON(block, block_size(size_class)); }

void release_to_heap(Free_block* block, std::size_t size_class) noexcept
{
    unpoison(block, size_class);
    ::operator delete(block);
}

class List {
public:
    bool empty() const noexcept { return m_head == nullptr; }
    std::size_t size() const noexcept { return m_size; }
    void push(Free_block* block) noexcept
    {
        block->next = m_head;
        m_head = block;
        ++m_size;
    }
    Free_block* pop() noexcept
    {
        Free_block* block = m_head;
        m_head = block->next;
        --m_size;
        return block;
    }

private:
    Free_block* m_head{nullptr};
    std::size_t m_size{0};
};

// Where threads leave the blocks they do not keep. Trivially destructible, so
// threads that end after the process's static objects went still find it.
class Shared_store {
public:
    void take(std::size_t size_class, List& into, std::size_t wanted) noexcept
    {
        std::lock_guard lock(m_mutexes[size_class]);
        List& kept = m_lists[size_class];
        for (; wanted > 0 && !kept.empty(); --wanted) {
            into.push(kept.pop());
        }
    }

    void give(std::size_t size_class, List& from, std::size_t count) noexcept
    {
        List surplus;
        {
            std::lock_guard lock(m_mutexes[size_class]);
            List& kept = m_lists[size_class];
            for (; count > 0 && !from.empty(); --count) {
                Free_block* block = from.pop();
                if (kept.size() < kept_shared) {
                    kept.push(block);
                } else {
                    surplus.push(block);
                }
            }
        }
        while (!surplus.empty()) {
            release_to_heap(surplus.pop(), size_class);
        }
    }

private:
    std::array<std::mutex, classes> m_mutexes;
    std::array<List, classes> m_lists;
};

Shared_store& shared_store() noexcept
{
    static Shared_store store;
    return store;
}

// Set once this thread's cache is gone: what the thread's last destructors
// make or give back then comes from and goes to the heap.
thread_local bool cache_gone = false;

class Thread_cache {
public:
    Thread_cache() = default;
    Thread_cache(const Thread_cache&) = delete;
    Thread_cache& operator=(const Thread_cache&) = delete;
    ~Thread_cache()
    {
        cache_gone = true;
        for (std::size_t size_class = 0; size_class < classes; ++size_class) {
            shared_store().give(size_class, m_lists[size_class], m_lists[size_class].size());
        }
    }

    void* take(std::size_t size_class)
    {
        List& list = m_lists[size_class];
        if (list.empty()) {
            shared_store().take(size_class, list, batch);
        }
        if (!list.empty()) {
            Free_block* block = list.pop();
            unpoison(block, size_class);
            return block;
        }
        return ::operator new(block_size(size_class));
    }

    void give(std::size_t size_class, Free_block* block) noexcept
    {
        List& list = m_lists[size_class];
        list.push(block);
        if (list.size() > kept_per_thread) {
            shared_store().give(size_class, list, batch);
        }
    }

private:
    std::array<List, classes> m_lists;
};

thread_local Thread_cache cache;

} // namespace

void* allocate(std::size_t bytes)
{
    if (bytes > largest_block) {
        return ::operator new(bytes);
    }
    const std::size_t size_class = class_of(bytes);
    if (cache_gone) {
        // The whole block: it may be kept once given back elsewhere.
        return ::operator new(block_size(size_class));
    }
    return cache.take(size_class);
}

void deallocate(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr) {
        return;
    }
    if (bytes > largest_block || cache_gone) {
        ::operator delete(block);
        return;
    }
    const std::size_t size_class = class_of(bytes);
    auto* free_block = static_cast<Free_block*>(block);
    poison(free_block, size_class);
    cache.give(size_class, free_block);
}

} // namespace nx::com::recycling
