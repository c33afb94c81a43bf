#pragma once

// A process default allocator for tests, passing everything to the plain
// one, that holds one thread at a gate at a chosen moment: once a watched
// block is released (the moment after a commit let go of its batch), or in
// the next allocation a chosen thread makes (a moment inside a call that
// allocates with its locks held). The gate is the one of nx::testing: the
// held thread waits until the test opens it, at most its time-out.

#include <atomic>
#include <cstddef>
#include <thread>

#include "ara/rest/allocator.h"
#include "nx/testing/gate.h"

namespace wexa_test {

class AllocationGate : public ara::rest::Allocator {
public:
    void* allocate(std::size_t size, std::size_t alignment) override
    {
        std::thread::id holding = std::this_thread::get_id();
        if (m_holding.compare_exchange_strong(holding, std::thread::id())) {
            gate.pass();
        }
        return ara::rest::NewDeleteAllocator()->allocate(size, alignment);
    }
    void deallocate(void* address, std::size_t size, std::size_t alignment) override
    {
        ara::rest::NewDeleteAllocator()->deallocate(address, size, alignment);
        void* watched = address;
        if (address != nullptr && m_watched.compare_exchange_strong(watched, nullptr)) {
            gate.pass();
        }
    }
    bool is_equal(const ara::rest::Allocator& other) const override
    {
        return &other == this || &other == ara::rest::NewDeleteAllocator();
    }

    // The thread that releases `block` is held once it is gone.
    void watch_release(const void* block) { m_watched.store(const_cast<void*>(block)); }
    // The next allocation of the calling thread is held before it is made.
    void hold_next_allocation() { m_holding.store(std::this_thread::get_id()); }

    nx::testing::Gate gate;

private:
    std::atomic<void*> m_watched{nullptr};
    std::atomic<std::thread::id> m_holding{};
};

// Makes `allocator` the process default while it lives.
class DefaultAllocatorScope {
public:
    explicit DefaultAllocatorScope(ara::rest::Allocator* allocator)
        : m_before(ara::rest::SetDefaultAllocator(allocator))
    {
    }
    ~DefaultAllocatorScope() { ara::rest::SetDefaultAllocator(m_before); }
    DefaultAllocatorScope(const DefaultAllocatorScope&) = delete;
    DefaultAllocatorScope& operator=(const DefaultAllocatorScope&) = delete;

private:
    ara::rest::Allocator* m_before;
};

} // namespace wexa_test
