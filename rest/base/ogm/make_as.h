#pragma once

// Owning pointers of graph nodes handed out as pointers of their base class.
// With single inheritance, as in the graph, the base sits at the object's own
// address, so T's destroy function serves the base pointer as it is, and the
// deleter need not look for the most derived object on every destruction;
// where it does not, the general conversion is taken.

#include <utility>

#include "ara/rest/allocator.h"

namespace ara::rest::ogm::impl {

// `made` must come from MakePointer<T> over `allocator`.
template <typename B, typename T>
Pointer<B> AsBase(Pointer<T>&& made, Allocator* allocator)
{
    if (!made || static_cast<const void*>(static_cast<B*>(made.get())) != static_cast<const void*>(made.get())) {
        return std::move(made);
    }
    T* object = made.release();
    return Pointer<B>(object,
                      rest::impl::Deleter<B, StdAllocator<B>>(StdAllocator<B>(allocator), &rest::impl::Delete<T>));
}

template <typename T, typename B, typename... Args>
Pointer<B> MakeAs(Allocator* allocator, Args&&... args)
{
    return AsBase<B>(MakePointer<T>(allocator, std::forward<Args>(args)...), allocator);
}

} // namespace ara::rest::ogm::impl
