#include "stream_receive_buffers.h"

#include <algorithm>

namespace oz::com::service::net::stream {

std::shared_ptr<std::vector<std::uint8_t>> Receive_buffers::take(std::size_t size)
{
    std::unique_ptr<std::vector<std::uint8_t>> buffer;
    {
        std::lock_guard lock(m_mutex);
        const auto largest = std::max_element(m_kept.begin(), m_kept.end(), [](const auto& a, const auto& b) {
            return a->size() < b->size();
        });
        if (largest != m_kept.end()) {
            buffer = std::move(*largest);
            m_kept.erase(largest);
        }
    }
    if (!buffer) {
        buffer = std::make_unique<std::vector<std::uint8_t>>();
    }
    if (buffer->size() < size) {
        // Only the growth is zero-filled, once per buffer.
        buffer->resize(size);
    }
    // The deleter's reference keeps this object alive for as long as any
    // buffer it gave out.
    return {buffer.release(), [self = shared_from_this()](std::vector<std::uint8_t>* released) {
                self->give_back(released);
            }};
}

std::size_t Receive_buffers::kept() const
{
    std::lock_guard lock(m_mutex);
    return m_kept.size();
}

void Receive_buffers::give_back(std::vector<std::uint8_t>* buffer) noexcept
{
    std::unique_ptr<std::vector<std::uint8_t>> owned(buffer);
    if (owned->size() > kept_size_limit) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_kept.size() < kept_count) {
        m_kept.push_back(std::move(owned));
    }
}

} // namespace oz::com::service::net::stream
