#include "ara/rest/allocator.h"

#include <atomic>
#include <cstdint>

namespace ara::rest {
namespace {

// Small blocks a thread gave back, kept for its next allocations of the
// same size class: the object graphs of handlers, the field nodes and
// requests of servers are made and freed some dozen times per request, and
// a block taken from such a list costs a fraction of the allocator's path
// through its own bins. At most kKept blocks per class and thread; a thread
// that ends gives its blocks back. A block freed on another thread than the
// one that made it joins that thread's list. Off under AddressSanitizer,
// whose checks of every block's use after its release need the release.
#if defined(__SANITIZE_ADDRESS__)
#define NX_REST_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NX_REST_BLOCK_CACHE 0
#endif
#endif
#ifndef NX_REST_BLOCK_CACHE
#define NX_REST_BLOCK_CACHE 1
#endif

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = 16;
constexpr std::size_t kKept = 8;

// The size class of a block that the cache takes, kClasses otherwise.
constexpr std::size_t class_of(std::size_t size, std::size_t alignment)
{
    if (size == 0 || size > kGranule * kClasses || alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        return kClasses;
    }
    return (size - 1) / kGranule;
}

constexpr std::size_t class_size(std::size_t size_class)
{
    return (size_class + 1) * kGranule;
}

#if NX_REST_BLOCK_CACHE
struct Block {
    Block* next;
};

enum class Cache_state : std::uint8_t { kUnused, kActive, kGone };

// Trivially destructible, so that reaching it costs no guard; the owner
// below empties it when the thread ends.
struct Block_cache {
    Block* heads[kClasses];
    std::uint8_t counts[kClasses];
    Cache_state state;
};

thread_local Block_cache t_cache;

struct Block_cache_owner {
    ~Block_cache_owner()
    {
        t_cache.state = Cache_state::kGone;
        for (std::size_t size_class = 0; size_class < kClasses; ++size_class) {
            while (Block* block = t_cache.heads[size_class]) {
                t_cache.heads[size_class] = block->next;
#if defined(__cpp_sized_deallocation)
                ::operator delete(block, class_size(size_class));
#else
                ::operator delete(block);
#endif
            }
            t_cache.counts[size_class] = 0;
        }
    }
};

thread_local Block_cache_owner t_cache_owner;

bool keep(void* address, std::size_t size_class)
{
    Block_cache& cache = t_cache;
    if (cache.state != Cache_state::kActive) {
        if (cache.state == Cache_state::kGone) {
            return false;
        }
        // Made once per thread, so that its end empties the cache.
        (void)&t_cache_owner;
        cache.state = Cache_state::kActive;
    }
    if (cache.counts[size_class] >= kKept) {
        return false;
    }
    auto* block = static_cast<Block*>(address);
    block->next = cache.heads[size_class];
    cache.heads[size_class] = block;
    ++cache.counts[size_class];
    return true;
}

void* take(std::size_t size_class)
{
    Block_cache& cache = t_cache;
    Block* block = cache.heads[size_class];
    if (block == nullptr) {
        return nullptr;
    }
    cache.heads[size_class] = block->next;
    --cache.counts[size_class];
    return block;
}
#endif

} // namespace

// Null until the default is first fixed by Get or Set. Atomic rather than
// behind a lock: every request object of the servers asks for it.
constinit std::atomic<Allocator*> detail::g_default_allocator{nullptr};

bool operator==(const Allocator& a, const Allocator& b)
{
    return &a == &b || a.is_equal(b);
}

bool operator!=(const Allocator& a, const Allocator& b)
{
    return !(a == b);
}

// Plain operator new already aligns for every fundamental type; a type
// aligned beyond that (alignas(64)) would get misaligned memory from it, so
// only such requests take the aligned forms.
void* NewDeleteAllocator::allocate(std::size_t size, std::size_t alignment)
{
    if (const std::size_t size_class = class_of(size, alignment); size_class < kClasses) {
#if NX_REST_BLOCK_CACHE
        if (void* block = take(size_class)) {
            return block;
        }
#endif
        // The class's size, so that any block of the class serves again.
        return ::operator new(class_size(size_class));
    }
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        return ::operator new(size, std::align_val_t{alignment});
    }
    return ::operator new(size);
}

void NewDeleteAllocator::deallocate(void* address, std::size_t size, std::size_t alignment)
{
    if (const std::size_t size_class = class_of(size, alignment); size_class < kClasses) {
#if NX_REST_BLOCK_CACHE
        if (keep(address, size_class)) {
            return;
        }
#endif
        size = class_size(size_class);
    }
#if defined(__cpp_sized_deallocation)
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        ::operator delete(address, size, std::align_val_t{alignment});
        return;
    }
    ::operator delete(address, size);
#else
    // Compilers without sized deallocation (clang before 17 by default).
    (void)size;
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        ::operator delete(address, std::align_val_t{alignment});
        return;
    }
    ::operator delete(address);
#endif
}

bool NewDeleteAllocator::is_equal(const Allocator& other) const
{
    return &other == this;
}

Allocator* NewDeleteAllocator()
{
    // Never destroyed: threads that outlive main (a server left running at
    // exit) still allocate through it.
    static auto* instance = new class NewDeleteAllocator;
    return instance;
}

Allocator* detail::FixDefaultAllocator()
{
    // The first Get fixes the default unless a Set came first.
    Allocator* current = nullptr;
    Allocator* fallback = NewDeleteAllocator();
    return g_default_allocator.compare_exchange_strong(current, fallback, std::memory_order_acq_rel) ? fallback
                                                                                                      : current;
}

Allocator* SetDefaultAllocator(Allocator* allocator)
{
    return detail::g_default_allocator.exchange(allocator != nullptr ? allocator : NewDeleteAllocator(), std::memory_order_acq_rel);
}

} // namespace ara::rest
