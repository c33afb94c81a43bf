#pragma once

// Test allocator: hands out heap memory and keeps account of every block,
// so a test can tell which allocator a node came from and that all of it
// went back with the size it was taken with.

#include <cstddef>
#include <map>
#include <mutex>
#include <new>

#include "ara/rest/allocator.h"

namespace ara::rest::ogm::testing {

class Counting_allocator : public Allocator {
public:
    using Allocator::allocate;
    using Allocator::deallocate;

    void* allocate(std::size_t size, std::size_t alignment) override
    {
        void* block = ::operator new(size, std::align_val_t{alignment});
        std::lock_guard lock(m_mutex);
        m_blocks[block] = size;
        ++m_allocations;
        m_allocated_bytes += size;
        m_outstanding_bytes += size;
        return block;
    }
    void deallocate(void* address, std::size_t size, std::size_t alignment) override
    {
        {
            std::lock_guard lock(m_mutex);
            auto it = m_blocks.find(address);
            if (it == m_blocks.end() || it->second != size) {
                ++m_mismatches;
            } else {
                m_blocks.erase(it);
                m_outstanding_bytes -= size;
            }
        }
        ::operator delete(address, std::align_val_t{alignment});
    }
    bool is_equal(const Allocator& other) const override { return &other == this; }

    bool owns(const void* address) const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks.count(const_cast<void*>(address)) != 0;
    }
    std::size_t outstanding() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks.size();
    }
    std::size_t allocations() const
    {
        std::lock_guard lock(m_mutex);
        return m_allocations;
    }
    // Bytes of the blocks not given back yet, and of every block handed out.
    std::size_t outstanding_bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_outstanding_bytes;
    }
    std::size_t allocated_bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_allocated_bytes;
    }
    // Releases of a block it did not hand out, or with another size.
    std::size_t mismatches() const
    {
        std::lock_guard lock(m_mutex);
        return m_mismatches;
    }

private:
    mutable std::mutex m_mutex;
    std::map<void*, std::size_t> m_blocks;
    std::size_t m_allocations = 0;
    std::size_t m_mismatches = 0;
    std::size_t m_allocated_bytes = 0;
    std::size_t m_outstanding_bytes = 0;
};

} // namespace ara::rest::ogm::testing
