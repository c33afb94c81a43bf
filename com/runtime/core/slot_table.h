#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace oz::com {

// Objects owned under small integer handles, as the connections and services
// of the inter-process path are: the handle is the index of the slot, and a
// freed slot is handed out again by the next insert (the lowest free one
// first, or the highest with insert_last_free), so handles stay small enough for the 16-bit handles of the wire.
// A freed handle carries no generation: whoever may still hold one (a posted
// stop, a peer's message) must cope with finding another object or none.
// Not thread-safe; every user keeps it on one thread.
template <typename T>
class Slot_table {
public:
    // The handle the next insert will use.
    std::size_t next_handle() const noexcept
    {
        std::size_t handle = 0;
        while (handle < m_slots.size() && m_slots[handle]) {
            ++handle;
        }
        return handle;
    }

    // Stores the object under next_handle() and returns that handle.
    std::size_t insert(std::unique_ptr<T> object)
    {
        const std::size_t handle = next_handle();
        if (handle == m_slots.size()) {
            m_slots.push_back(std::move(object));
        } else {
            m_slots[handle] = std::move(object);
        }
        return handle;
    }

    // Stores the object under the highest free handle, or under a new one
    // at the end when none is free, and returns that handle.
    std::size_t insert_last_free(std::unique_ptr<T> object)
    {
        for (std::size_t handle = m_slots.size(); handle-- > 0;) {
            if (!m_slots[handle]) {
                m_slots[handle] = std::move(object);
                return handle;
            }
        }
        m_slots.push_back(std::move(object));
        return m_slots.size() - 1;
    }

    // True for every handle handed out so far, whether freed since or not.
    bool issued(std::size_t handle) const noexcept { return handle < m_slots.size(); }

    // The object under the handle; null when the slot is free or the handle
    // was never handed out.
    T* find(std::size_t handle) const noexcept { return issued(handle) ? m_slots[handle].get() : nullptr; }

    // The first object, in handle order, that satisfies the predicate.
    template <typename Predicate>
    T* find_if(Predicate&& predicate) const
    {
        for (const auto& slot : m_slots) {
            if (slot && predicate(*slot)) {
                return slot.get();
            }
        }
        return nullptr;
    }

    // Frees the slot and hands its object over; null when it was free.
    std::unique_ptr<T> take(std::size_t handle) noexcept
    {
        if (!issued(handle)) {
            return nullptr;
        }
        return std::move(m_slots[handle]);
    }

    // Frees every slot in handle order and hands each object to
    // stop(std::unique_ptr<T>). Slots filled while this runs are visited
    // too when their handle lies ahead.
    template <typename Stop>
    void stop_all(Stop&& stop)
    {
        for (std::size_t handle = 0; handle < m_slots.size(); ++handle) {
            if (auto object = take(handle)) {
                stop(std::move(object));
            }
        }
    }

    // Destroys every object.
    void clear() noexcept { m_slots.clear(); }

private:
    std::vector<std::unique_ptr<T>> m_slots;
};

} // namespace oz::com
