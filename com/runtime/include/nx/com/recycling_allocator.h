#pragma once

// The small objects every method call makes and lets go again (promise
// states, reply records, call handles, the control blocks of payload
// buffers) come from blocks that are kept and handed out again instead of
// the heap. Each thread keeps a few freed blocks of each size for itself and
// trades them with a process-wide store in batches, so a block made on one
// thread and freed on another (a call record, released by the thread that
// saw the reply) costs neither a heap call nor a lock most of the time.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace nx::com {

namespace recycling {

// Blocks of up to this size are kept; larger requests go to the heap.
inline constexpr std::size_t largest_block = 512;

// `bytes` of storage aligned for any fundamental type; throws std::bad_alloc.
void* allocate(std::size_t bytes);
// Gives back what allocate(bytes) returned, with the same `bytes`.
void deallocate(void* block, std::size_t bytes) noexcept;

} // namespace recycling

// Allocator for std::allocate_shared and the std::shared_ptr constructors
// that take one; stateless, so every instance frees what any other made.
template <typename T>
class Recycling_allocator {
public:
    using value_type = T;

    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned types are not recycled");

    Recycling_allocator() noexcept = default;
    template <typename U>
    Recycling_allocator(const Recycling_allocator<U>&) noexcept
    {}

    T* allocate(std::size_t count)
    {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(recycling::allocate(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept { recycling::deallocate(block, count * sizeof(T)); }

    template <typename U>
    bool operator==(const Recycling_allocator<U>&) const noexcept
    {
        return true;
    }
};

// std::make_shared from recycled blocks.
template <typename T, typename... Args>
std::shared_ptr<T> make_recycled(Args&&... args)
{
    return std::allocate_shared<T>(Recycling_allocator<T>{}, std::forward<Args>(args)...);
}

} // namespace nx::com
