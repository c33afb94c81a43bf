#include "ara/rest/allocator.h"

#include <atomic>

namespace ara::rest {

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
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        return ::operator new(size, std::align_val_t{alignment});
    }
    return ::operator new(size);
}

void NewDeleteAllocator::deallocate(void* address, std::size_t size, std::size_t alignment)
{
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
