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

// What one thread keeps. Constant-initialised and trivially destructible, so
// that reaching it is one thread-local lookup with no guard to test; the
// lists go back to the shared store from `Exit_hook`'s destructor instead.
struct Thread_cache {
    enum class Phase : unsigned char { unused, in_use, gone };

    std::array<List, classes> lists;
    // `gone` once the thread's exit gave the lists away: what the thread's
    // last destructors make or give back then comes from and goes to the
    // heap.
    Phase phase{Phase::unused};
};

constinit thread_local Thread_cache cache;

// In a shared library each look-up of a thread-local is a call to
// __tls_get_addr, yet the compiler counts it as cheap and repeats it at each
// use; the empty asm makes the address an opaque value, so that one
// operation looks it up once.
Thread_cache& this_thread_cache() noexcept
{
    Thread_cache* own = &cache;
    asm("" : "+r"(own));
    return *own;
}

// Registered on a thread's first use of its cache, so that its end gives the
// kept blocks to the shared store.
struct Exit_hook {
    Exit_hook() = default;
    Exit_hook(const Exit_hook&) = delete;
    Exit_hook& operator=(const Exit_hook&) = delete;
    ~Exit_hook()
    {
        Thread_cache& own = this_thread_cache();
        own.phase = Thread_cache::Phase::gone;
        for (std::size_t size_class = 0; size_class < classes; ++size_class) {
            shared_store().give(size_class, own.lists[size_class], own.lists[size_class].size());
        }
    }
};

// False once the thread's cache is gone.
[[gnu::noinline]] bool start_using(Thread_cache& own) noexcept
{
    if (own.phase == Thread_cache::Phase::gone) {
        return false;
    }
    static thread_local Exit_hook hook;
    (void)hook;
    own.phase = Thread_cache::Phase::in_use;
    return true;
}

bool usable(Thread_cache& own) noexcept { return own.phase == Thread_cache::Phase::in_use || start_using(own); }

void* take(Thread_cache& own, std::size_t size_class)
{
    List& list = own.lists[size_class];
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

void give(Thread_cache& own, std::size_t size_class, Free_block* block) noexcept
{
    List& list = own.lists[size_class];
    list.push(block);
    if (list.size() > kept_per_thread) {
        shared_store().give(size_class, list, batch);
    }
}

} // namespace

void* allocate(std::size_t bytes)
{
    if (bytes > largest_block) {
        return ::operator new(bytes);
    }
    const std::size_t size_class = class_of(bytes);
    Thread_cache& own = this_thread_cache();
    if (!usable(own)) {
        // The whole block: it may be kept once given back elsewhere.
        return ::operator new(block_size(size_class));
    }
    return take(own, size_class);
}

void deallocate(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr) {
        return;
    }
    if (bytes > largest_block) {
        ::operator delete(block);
        return;
    }
    Thread_cache& own = this_thread_cache();
    if (!usable(own)) {
        ::operator delete(block);
        return;
    }
    const std::size_t size_class = class_of(bytes);
    auto* free_block = static_cast<Free_block*>(block);
    poison(free_block, size_class);
    give(own, size_class, free_block);
}

} // namespace nx::com::recycling
