#include "stream_receive_buffers.h"

#include <new>
#include <utility>

namespace oz::com::service::net::stream {

// A buffer and the room for the shared count of the pointer that gives it
// out. The count is made in that room and the slot comes back here only
// when the count itself is gone, so the room is never reused while the
// count of an earlier owner still lives in it.
struct Receive_buffers::Slot {
    static constexpr std::size_t count_room = 64;

    std::vector<std::uint8_t> bytes;
    // While the buffer is out: the source it goes back to, kept alive by it.
    std::shared_ptr<Receive_buffers> source;
    alignas(std::max_align_t) std::byte count[count_room];
};

template <typename T>
class Receive_buffers::Count_allocator {
public:
    using value_type = T;

    explicit Count_allocator(Slot* slot) noexcept : m_slot(slot) {}
    template <typename U>
    Count_allocator(const Count_allocator<U>& other) noexcept : m_slot(other.m_slot)
    {}

    T* allocate(std::size_t count)
    {
        static_assert(sizeof(T) <= Slot::count_room && alignof(T) <= alignof(std::max_align_t),
                      "the shared count does not fit the room kept for it");
        if (count != 1) {
            throw std::bad_alloc();
        }
        return reinterpret_cast<T*>(m_slot->count);
    }
    // The count is gone: the buffer may be given out again. A kept slot
    // holds no reference to its source; the source may end with this one.
    void deallocate(T*, std::size_t) noexcept
    {
        const auto source = std::move(m_slot->source);
        source->give_back(m_slot);
    }

    template <typename U>
    bool operator==(const Count_allocator<U>& other) const noexcept
    {
        return m_slot == other.m_slot;
    }

private:
    template <typename U>
    friend class Count_allocator;

    Slot* m_slot;
};

Receive_buffers::Receive_buffers() { m_kept.reserve(kept_count); }

Receive_buffers::~Receive_buffers() = default;

std::shared_ptr<std::vector<std::uint8_t>> Receive_buffers::take(std::size_t size)
{
    std::unique_ptr<Slot> slot;
    {
        std::lock_guard lock(m_mutex);
        // The smallest that is large enough, else the largest: a view that
        // an owner keeps for long holds the whole buffer it is in.
        auto chosen = m_kept.end();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            const bool fits = (*it)->bytes.size() >= size;
            if (chosen == m_kept.end()) {
                chosen = it;
                continue;
            }
            const bool chosen_fits = (*chosen)->bytes.size() >= size;
            if (fits ? !chosen_fits || (*it)->bytes.size() < (*chosen)->bytes.size()
                     : !chosen_fits && (*it)->bytes.size() > (*chosen)->bytes.size()) {
                chosen = it;
            }
        }
        if (chosen != m_kept.end()) {
            slot = std::move(*chosen);
            m_kept.erase(chosen);
        }
    }
    if (!slot) {
        slot = std::make_unique<Slot>();
    }
    if (slot->bytes.size() < size) {
        // Only the growth is zero-filled, once per buffer.
        slot->bytes.resize(size);
    }
    // The buffer lives in its slot: the pointer's end destroys nothing, and
    // the count's end gives the slot back. The slot's reference keeps this
    // object alive for as long as any buffer it gave out.
    slot->source = shared_from_this();
    auto* const bytes = &slot->bytes;
    const Count_allocator<std::byte> allocator(slot.release());
    return {bytes, [](std::vector<std::uint8_t>*) noexcept {}, allocator};
}

std::size_t Receive_buffers::kept() const
{
    std::lock_guard lock(m_mutex);
    return m_kept.size();
}

void Receive_buffers::give_back(Slot* slot) noexcept
{
    std::unique_ptr<Slot> owned(slot);
    if (owned->bytes.size() > kept_size_limit) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_kept.size() < kept_count) {
        m_kept.push_back(std::move(owned));
    }
}

} // namespace oz::com::service::net::stream
