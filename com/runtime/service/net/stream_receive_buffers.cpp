#include "stream_receive_buffers.h"


namespace oz::com::service::net::stream {

std::shared_ptr<std::vector<std::uint8_t>> Receive_buffers::take(std::size_t size)
{
    std::unique_ptr<std::vector<std::uint8_t>> buffer;
    {
        std::lock_guard lock(m_mutex);
        // The smallest that is large enough, else the largest: a view that
        // an owner keeps for long holds the whole buffer it is in.
        auto chosen = m_kept.end();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            const bool fits = (*it)->size() >= size;
            if (chosen == m_kept.end()) {
                chosen = it;
                continue;
            }
            const bool chosen_fits = (*chosen)->size() >= size;
            if (fits ? !chosen_fits || (*it)->size() < (*chosen)->size()
                     : !chosen_fits && (*it)->size() > (*chosen)->size()) {
                chosen = it;
            }
        }
        if (chosen != m_kept.end()) {
            buffer = std::move(*chosen);
            m_kept.erase(chosen);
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
