#pragma once

// What the serializers and their registry publish for look-ups: a value
// that one writer at a time (under its owner's lock) replaces while readers
// on any thread take it without that lock.
//
// Published<T>: a reader takes a shared hold of the current value (a short
// lock around the copy of one shared pointer, never held while anything is
// made or freed); a replaced value is freed when its last holder lets go,
// so memory follows what is in use, not how often it changed.
//
// Slots<T>: an immutable list, the first `count` slots of a store that the
// later lists share. An append fills the store's next slot, which no list
// holds yet (the writer appends only to the list it published last), and
// makes a list one longer; a full store is copied into one of twice the
// room. A removal copies the rest into a store of its own. So n appends cost
// n copies, not n squared, and a store goes with the last list on it.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/util/light_lock.h"

namespace ara::rest::serialize::detail {

template <typename T>
class Published {
public:
    Published() = default;
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    std::shared_ptr<const T> Load() const
    {
        std::lock_guard hold(m_lock);
        return m_current;
    }
    // The value replaced goes here, outside the lock (with its last holder).
    void Store(std::shared_ptr<const T> next)
    {
        {
            std::lock_guard hold(m_lock);
            m_current.swap(next);
        }
    }

private:
    mutable util::LightLock m_lock;
    std::shared_ptr<const T> m_current;
};

template <typename T>
class Slots {
public:
    using Store = std::vector<T, StdAllocator<T>>;
    using const_iterator = const T*;

    Slots() = default;

    const T* begin() const { return m_store ? m_store->data() : nullptr; }
    const T* end() const { return begin() + m_count; }
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // This list and `value` after it. Only for the list published last.
    Slots Appended(T value, Allocator* allocator) const
    {
        Slots next;
        if (m_store && m_count < m_store->size()) {
            next.m_store = m_store;
        } else {
            next.m_store = MakeStore(std::max<std::size_t>(4, 2 * m_count), allocator);
            std::copy(begin(), end(), next.m_store->begin());
        }
        (*next.m_store)[m_count] = std::move(value);
        next.m_count = m_count + 1;
        return next;
    }
    // This list without its entry at `index`, in a store of its own with
    // room for one more.
    Slots Removed(std::size_t index, Allocator* allocator) const
    {
        Slots next;
        next.m_store = MakeStore(std::max<std::size_t>(4, m_count), allocator);
        auto out = std::copy(begin(), begin() + index, next.m_store->begin());
        std::copy(begin() + index + 1, end(), out);
        next.m_count = m_count - 1;
        return next;
    }

private:
    static std::shared_ptr<Store> MakeStore(std::size_t room, Allocator* allocator)
    {
        return std::allocate_shared<Store>(StdAllocator<Store>(allocator), room, T(), StdAllocator<T>(allocator));
    }

    // Slots [0, m_count) are this list's; a later list may fill the next
    // ones, which this one never reads.
    std::shared_ptr<Store> m_store;
    std::size_t m_count = 0;
};

} // namespace ara::rest::serialize::detail
