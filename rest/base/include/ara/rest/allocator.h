#pragma once

// Memory of the REST stack. Every object is made through an Allocator and
// given back to the allocator that made it, with the same size and
// alignment. MakePointer makes single owned objects, MakeSharedPointer
// shared ones, StdAllocator lets standard containers draw on an Allocator.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "ara/rest/exception.h"

namespace ara::rest {

// The alignment used when the caller names none: the largest fundamental
// alignment of the platform.
inline constexpr std::size_t kDefaultAlignment = 16;

class Allocator {
public:
    virtual ~Allocator() = default;
    virtual void* allocate(std::size_t size) { return allocate(size, kDefaultAlignment); }
    virtual void* allocate(std::size_t size, std::size_t alignment) = 0;
    virtual void deallocate(void* address, std::size_t size) { deallocate(address, size, kDefaultAlignment); }
    virtual void deallocate(void* address, std::size_t size, std::size_t alignment) = 0;
    // True when memory obtained from one may be freed through the other.
    virtual bool is_equal(const Allocator& other) const = 0;

protected:
    Allocator() = default;
    Allocator(const Allocator&) = default;
    Allocator& operator=(const Allocator&) = default;
};

bool operator==(const Allocator& a, const Allocator& b);
bool operator!=(const Allocator& a, const Allocator& b);

// The built-in allocator over the global operator new and delete. Stateless;
// equal only to itself.
class NewDeleteAllocator : public Allocator {
public:
    using Allocator::allocate;
    using Allocator::deallocate;
    void* allocate(std::size_t size, std::size_t alignment) override;
    void deallocate(void* address, std::size_t size, std::size_t alignment) override;
    bool is_equal(const Allocator& other) const override;
};

// The one process-wide NewDeleteAllocator (the function shares the class's
// name; write `class NewDeleteAllocator` for the type where both are seen).
Allocator* NewDeleteAllocator();

namespace detail {

// Small blocks a thread gave back to the NewDeleteAllocator, kept for its
// next allocations of the same size class: the object graphs of handlers,
// the field nodes and requests of servers are made and freed some dozen
// times per request, and a block taken from such a list costs a fraction
// of the allocator's path through its own bins. At most kBlocksKept blocks
// per class and thread; a thread that ends gives its blocks back. A block
// freed on another thread than the one that made it joins that thread's
// list. Off under AddressSanitizer, whose checks of every block's use after
// its release need the release. The lists are reached inline from the
// owning pointers and the container adapter, so that a block taken or kept
// costs neither the virtual call nor the allocator's own entry.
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

inline constexpr std::size_t kBlockGranule = 16;
inline constexpr std::size_t kBlockClasses = 16;
inline constexpr std::size_t kBlocksKept = 8;

// The size class of a block that the lists take, kBlockClasses otherwise.
constexpr std::size_t BlockClass(std::size_t size, std::size_t alignment)
{
    if (size == 0 || size > kBlockGranule * kBlockClasses || alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        return kBlockClasses;
    }
    return (size - 1) / kBlockGranule;
}

struct Block {
    Block* next;
};

enum class BlockCacheState : std::uint8_t { kUnused, kActive, kGone };

// Trivially destructible, so that reaching it costs no guard; the thread's
// end empties it (allocator.cpp).
struct BlockCache {
    Block* heads[kBlockClasses];
    std::uint8_t counts[kBlockClasses];
    BlockCacheState state;
};

#if NX_REST_BLOCK_CACHE
extern constinit thread_local BlockCache t_block_cache;
#endif

// The NewDeleteAllocator itself, never destroyed: threads that outlive main
// (a server left running at exit) still allocate through it.
union NewDeleteInstance {
    constexpr NewDeleteInstance() : allocator() {}
    ~NewDeleteInstance() {}
    class NewDeleteAllocator allocator;
};
extern constinit NewDeleteInstance g_new_delete;

// allocate and deallocate of `allocator`, the block lists of the
// NewDeleteAllocator reached inline (forced: the compiler kept calls of
// them where a graph's nodes and a future's state are freed).
[[gnu::always_inline]] inline void* Allocate(Allocator* allocator, std::size_t size, std::size_t alignment)
{
#if NX_REST_BLOCK_CACHE
    if (const std::size_t size_class = BlockClass(size, alignment);
        size_class < kBlockClasses && allocator == &g_new_delete.allocator) {
        BlockCache& cache = t_block_cache;
        if (Block* block = cache.heads[size_class]) {
            cache.heads[size_class] = block->next;
            --cache.counts[size_class];
            return block;
        }
    }
#endif
    return allocator->allocate(size, alignment);
}

[[gnu::always_inline]] inline void Deallocate(Allocator* allocator, void* address, std::size_t size,
                                              std::size_t alignment)
{
#if NX_REST_BLOCK_CACHE
    if (const std::size_t size_class = BlockClass(size, alignment);
        size_class < kBlockClasses && allocator == &g_new_delete.allocator) {
        BlockCache& cache = t_block_cache;
        if (cache.state == BlockCacheState::kActive && cache.counts[size_class] < kBlocksKept) {
            auto* block = static_cast<Block*>(address);
            block->next = cache.heads[size_class];
            cache.heads[size_class] = block;
            ++cache.counts[size_class];
            return;
        }
    }
#endif
    allocator->deallocate(address, size, alignment);
}

// The process default once fixed, null before: read inline, as every
// object and container of the stack asks for it (some twenty times per
// request of a server).
extern std::atomic<Allocator*> g_default_allocator;
// Fixes the default to the NewDeleteAllocator unless a Set came first.
Allocator* FixDefaultAllocator();

} // namespace detail

// The process default, fixed to the NewDeleteAllocator on the first call
// when none was set. Never null. Forced inline: a handler asks for it for
// every node it makes, and each node again for itself.
[[gnu::always_inline]] inline Allocator* GetDefaultAllocator()
{
    Allocator* current = detail::g_default_allocator.load(std::memory_order_acquire);
    return current != nullptr ? current : detail::FixDefaultAllocator();
}

// Stores `allocator` as the default (null stores the NewDeleteAllocator) and
// returns the default before, which is null while none was ever fixed.
// Objects made earlier keep the allocator they were made with.
Allocator* SetDefaultAllocator(Allocator* allocator);

// A standard-library allocator over an Allocator pointer.
template <typename T>
class StdAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;
    using is_always_equal = std::false_type;

    StdAllocator(Allocator* allocator) noexcept : m_allocator(allocator) {}
    template <typename U>
    StdAllocator(const StdAllocator<U>& other) noexcept : m_allocator(other.GetAllocator())
    {
    }

    Allocator* GetAllocator() const noexcept { return m_allocator; }

    T* allocate(std::size_t count)
    {
        if (m_allocator == nullptr) {
            throw LogicException("Adapter has no allocator");
        }
        void* address = detail::Allocate(m_allocator, bytes(count), alignof(T));
        if (address == nullptr) {
            throw InvalidArgumentException("ptr is null");
        }
        return static_cast<T*>(address);
    }

    void deallocate(T* address, std::size_t count) noexcept
    {
        if (m_allocator != nullptr) {
            detail::Deallocate(m_allocator, address, bytes(count), alignof(T));
        }
    }

    template <typename U, typename... Args>
    void construct(U* address, Args&&... args)
    {
        if (address == nullptr) {
            throw InvalidArgumentException("ptr is null");
        }
        ::new (static_cast<void*>(address)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    void destroy(U* address) noexcept
    {
        if (address != nullptr) {
            address->~U();
        }
    }

    template <typename U>
    bool operator==(const StdAllocator<U>& other) const noexcept
    {
        return m_allocator != nullptr && other.GetAllocator() != nullptr && m_allocator->is_equal(*other.GetAllocator());
    }

private:
    // A request for no element still asks for room for one, and the release
    // gives back the same count.
    static std::size_t bytes(std::size_t count) noexcept { return (count == 0 ? 1 : count) * sizeof(T); }

    Allocator* m_allocator;
};

namespace impl {

// Destroys a T made by MakePointer and returns its memory to `allocator`.
// The object is a T itself, never a class derived from it: its destructor
// is called as T's, without the virtual dispatch (and inline where the
// compiler sees it).
template <typename T>
void Delete(void* address, Allocator* allocator)
{
    if (address != nullptr) {
        static_cast<T*>(address)->T::~T();
    }
    if (allocator != nullptr) {
        detail::Deallocate(allocator, address, sizeof(T), alignof(T));
    }
}

// The deleter of the owning pointers. It keeps the allocator and the destroy
// function of the type that was allocated, also once converted to the
// deleter of a base class, so the object is destroyed and freed as what it
// is. A default-constructed deleter frees nothing.
//
// The destroy function is a plain function pointer: every node of an object
// graph and every request of a server is made and freed through one, and a
// std::function there cost a construction, a manager call on destruction and
// an indirect call more per object. The function takes the address of the
// object that was allocated; a deleter converted to a base class finds it
// again from the base's address: by the fixed distance of the base within
// the derived class (none under single inheritance), and for a virtual base
// through the most derived object (MakePointer allocates exactly that
// object).
template <typename T, typename A = StdAllocator<T>>
class Deleter {
public:
    using Destroy_function = void (*)(void*, Allocator*);

    Deleter() noexcept : m_allocator(nullptr) {}
    Deleter(A allocator, Destroy_function destroy) noexcept : m_allocator(allocator), m_destroy(destroy) {}

    // From the deleter of a derived type.
    template <typename U, typename B>
    requires(std::is_convertible_v<U*, T*> && !std::is_same_v<U, T> &&
             (std::is_polymorphic_v<T> || !std::is_polymorphic_v<U>)) Deleter(const Deleter<U, B>& other) noexcept
        : m_allocator(other.GetAllocator()), m_destroy(other.GetDestroyFunction())
    {
        if constexpr (!requires(T* p) { static_cast<U*>(p); }) {
            // A virtual base: no fixed distance.
            m_find = &most_derived;
        } else if constexpr (std::is_polymorphic_v<T>) {
            if (other.m_find != nullptr) {
                m_find = &most_derived;
            } else {
                m_offset = other.m_offset + base_distance<U>();
            }
        } else {
            m_offset = other.m_offset + base_distance<U>();
        }
    }

    // T may be incomplete here (a pointer member of a class that declares
    // its type only): what depends on T was settled when the deleter was
    // made or converted.
    void operator()(T* object) const
    {
        if (object != nullptr && m_destroy != nullptr && m_allocator.GetAllocator() != nullptr) {
            void* address = const_cast<void*>(static_cast<const volatile void*>(object));
            m_destroy(m_find != nullptr ? m_find(address) : static_cast<char*>(address) + m_offset,
                      m_allocator.GetAllocator());
        }
    }

    const A& GetAllocator() const noexcept { return m_allocator; }
    Destroy_function GetDestroyFunction() const noexcept { return m_destroy; }

private:
    template <typename, typename>
    friend class Deleter;

    static void* most_derived(void* address) noexcept
    {
        return const_cast<void*>(dynamic_cast<const volatile void*>(static_cast<T*>(address)));
    }

    // How far a U begins before its T part (0 under single inheritance), T
    // a non-virtual base of U.
    template <typename U>
    static std::ptrdiff_t base_distance() noexcept
    {
        alignas(U) static unsigned char storage[sizeof(U)];
        U* derived = reinterpret_cast<U*>(storage);
        T* base = derived;
        return reinterpret_cast<unsigned char*>(derived) - reinterpret_cast<unsigned char*>(base);
    }

    A m_allocator;
    Destroy_function m_destroy = nullptr;
    // Made for a derived type of which T is a virtual base (T polymorphic):
    // finds the most derived object, which is the allocated one.
    void* (*m_find)(void*) noexcept = nullptr;
    // Made for a derived type otherwise: the allocated object's address less
    // this T's.
    std::ptrdiff_t m_offset = 0;
};

} // namespace impl

// The owning pointer of a REST object.
template <typename T>
using Pointer = std::unique_ptr<T, impl::Deleter<T, StdAllocator<T>>>;

// Makes a T in memory from `allocator`; the pointer frees it there.
// Forced inline: a handler makes every node of its reply's graph with it,
// and where it stays a call of its own, the arguments it forwards (the
// literal names and texts of the nodes) are no longer known to be literals
// (their lengths are counted at run time) and the call costs more than the
// block it takes.
template <typename T, typename... Args>
[[gnu::always_inline]] inline Pointer<T> MakePointer(Allocator* allocator, Args&&... args)
{
    if (allocator == nullptr) {
        throw InvalidArgumentException("Allocator cannot be null");
    }
    void* address = detail::Allocate(allocator, sizeof(T), alignof(T));
    if (address == nullptr) {
        throw InvalidArgumentException("ptr is null");
    }
    T* object;
    try {
        object = ::new (address) T(std::forward<Args>(args)...);
    } catch (...) {
        detail::Deallocate(allocator, address, sizeof(T), alignof(T));
        throw;
    }
    using Remove_const = std::remove_cv_t<T>;
    return Pointer<T>(object, impl::Deleter<T, StdAllocator<T>>(StdAllocator<T>(allocator), &impl::Delete<Remove_const>));
}

// Makes a T with its reference counts in one block from the default
// allocator (the standard allocate-shared scheme).
template <typename T, typename... Args>
std::shared_ptr<T> MakeSharedPointer(Args&&... args)
{
    return std::allocate_shared<T>(StdAllocator<std::remove_cv_t<T>>(GetDefaultAllocator()),
                                   std::forward<Args>(args)...);
}

} // namespace ara::rest
