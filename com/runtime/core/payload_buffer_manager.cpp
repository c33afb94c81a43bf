#include "oz/com/payload_buffer_manager.h"

#include <algorithm>
#include <bit>

#include "nx/com/recycling_allocator.h"

namespace oz::com {

namespace {

// The class whose size is the smallest power of two of at least `size`
// bytes (and at least the smallest kept size).
std::size_t class_of(std::size_t size, std::size_t smallest)
{
    return static_cast<std::size_t>(std::countr_zero(std::bit_ceil(std::max(size, smallest)))) -
        static_cast<std::size_t>(std::countr_zero(smallest));
}

} // namespace

Payload_buffer_manager::Payload_buffer_manager()
{
    // Giving a buffer back never allocates.
    for (auto& spare : m_spare) {
        spare.reserve(kept_per_class);
    }
}

Payload_buffer_manager::~Payload_buffer_manager()
{
    for (auto& places : m_last) {
        for (auto& last : places) {
            delete last.load(std::memory_order_acquire);
        }
    }
    for (auto& spare : m_spare) {
        for (auto* buffer : spare) {
            delete buffer;
        }
    }
}

std::shared_ptr<std::vector<std::uint8_t>> Payload_buffer_manager::get_payload_buffer(std::size_t size)
{
    // The deleter's reference keeps the manager alive for as long as any
    // buffer it gave out.
    std::shared_ptr<Payload_buffer_manager> self = shared_from_this();
    std::unique_ptr<std::vector<std::uint8_t>> buffer;
    const std::size_t kept_class = class_of(size, smallest_kept);
    if (kept_class < size_classes) {
        for (auto& last : m_last[kept_class]) {
            buffer.reset(last.exchange(nullptr, std::memory_order_acq_rel));
            if (buffer) {
                break;
            }
        }
        if (!buffer) {
            std::lock_guard lock(m_mutex);
            auto& spare = m_spare[kept_class];
            if (!spare.empty()) {
                buffer.reset(spare.back());
                spare.pop_back();
            }
        }
        if (!buffer) {
            buffer = std::make_unique<std::vector<std::uint8_t>>();
            buffer->reserve(smallest_kept << kept_class);
        }
    } else {
        buffer = std::make_unique<std::vector<std::uint8_t>>();
        buffer->reserve(size);
    }
    // The control block is recycled too: a kept buffer then costs no heap
    // call at all.
    return {buffer.release(),
            [self = std::move(self)](std::vector<std::uint8_t>* released) { self->give_back(released); },
            nx::com::Recycling_allocator<std::vector<std::uint8_t>>{}};
}

void Payload_buffer_manager::give_back(std::vector<std::uint8_t>* buffer) noexcept
{
    // Kept under the largest class its capacity covers, whatever it grew to.
    const std::size_t capacity = buffer->capacity();
    if (capacity >= smallest_kept) {
        const std::size_t kept_class = static_cast<std::size_t>(std::bit_width(capacity) - 1) -
            static_cast<std::size_t>(std::countr_zero(smallest_kept));
        if (kept_class < size_classes) {
            buffer->clear();
            for (auto& last : m_last[kept_class]) {
                buffer = last.exchange(buffer, std::memory_order_acq_rel);
                if (buffer == nullptr) {
                    return;
                }
            }
            // The one it pushed out of the last place goes to the spares.
            std::lock_guard lock(m_mutex);
            auto& spare = m_spare[kept_class];
            if (spare.size() < kept_per_class) {
                spare.push_back(buffer);
                return;
            }
        }
    }
    delete buffer;
}

} // namespace oz::com
