#include "ara/rest/allocator.h"

#include <atomic>
#include <cstdint>

namespace ara::rest {
namespace {

using detail::Block;
using detail::BlockCacheState;
using detail::kBlockGranule;
using detail::kBlocksKept;
constexpr std::size_t kClasses = detail::kBlockClasses;

// The size class of a block that the cache takes, kClasses otherwise.
constexpr std::size_t class_of(std::size_t size, std::size_t alignment)
{
    return detail::BlockClass(size, alignment);
}

constexpr std::size_t class_size(std::size_t size_class)
{
    return (size_class + 1) * kBlockGranule;
}

#if NX_REST_BLOCK_CACHE
// Empties the thread's lists when the thread ends.
struct Block_cache_owner {
    ~Block_cache_owner()
    {
        detail::t_block_cache.state = BlockCacheState::kGone;
        for (std::size_t size_class = 0; size_class < kClasses; ++size_class) {
            while (Block* block = detail::t_block_cache.heads[size_class]) {
                detail::t_block_cache.heads[size_class] = block->next;
#if defined(__cpp_sized_deallocation)
                ::operator delete(block, class_size(size_class));
#else
                ::operator delete(block);
#endif
            }
            detail::t_block_cache.counts[size_class] = 0;
        }
    }
};

thread_local Block_cache_owner t_cache_owner;

bool keep(void* address, std::size_t size_class)
{
    detail::BlockCache& cache = detail::t_block_cache;
    if (cache.state != BlockCacheState::kActive) {
        if (cache.state == BlockCacheState::kGone) {
            return false;
        }
        // Made once per thread, so that its end empties the cache.
        (void)&t_cache_owner;
        cache.state = BlockCacheState::kActive;
    }
    if (cache.counts[size_class] >= kBlocksKept) {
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
    detail::BlockCache& cache = detail::t_block_cache;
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

#if NX_REST_BLOCK_CACHE
constinit thread_local detail::BlockCache detail::t_block_cache{};
#endif

constinit detail::NewDeleteInstance detail::g_new_delete;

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
    return &detail::g_new_delete.allocator;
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
