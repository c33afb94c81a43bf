#include "ara/rest/allocator.h"

#include <mutex>

namespace ara::rest {
namespace {

// Neither this nor the new/delete allocator is ever destroyed: threads that
// outlive main (a server left running at exit) still allocate through them.
std::mutex& default_mutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Null until the default is first fixed by Get or Set.
Allocator* g_default = nullptr;

} // namespace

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
    static auto* instance = new class NewDeleteAllocator;
    return instance;
}

Allocator* GetDefaultAllocator()
{
    std::lock_guard lock(default_mutex());
    if (g_default == nullptr) {
        g_default = NewDeleteAllocator();
    }
    return g_default;
}

Allocator* SetDefaultAllocator(Allocator* allocator)
{
    std::lock_guard lock(default_mutex());
    Allocator* before = g_default;
    g_default = allocator != nullptr ? allocator : NewDeleteAllocator();
    return before;
}

} // namespace ara::rest
