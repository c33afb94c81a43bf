#include <utility>

#include "oz/plk/peers/peer_table.h"
#include "table_state.h"

namespace oz::plk::peers {

Place::Place(std::shared_ptr<detail::Table_state> state, detail::Slot* slot) : m_state(std::move(state)), m_slot(slot)
{}

Place::~Place() { release(); }

Place::Place(Place&& other) noexcept : m_state(std::move(other.m_state)), m_slot(std::exchange(other.m_slot, nullptr))
{}

Place& Place::operator=(Place&& other) noexcept
{
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
        m_slot = std::exchange(other.m_slot, nullptr);
    }
    return *this;
}

const Peer& Place::peer() const
{
    static const Peer none{};
    return m_slot != nullptr ? m_slot->peer : none;
}

void Place::release()
{
    if (m_slot == nullptr) {
        return;
    }
    const Peer peer = m_slot->peer;
    std::function<void(const Peer&)> gone;
    {
        const std::lock_guard lock(m_state->mutex);
        if (detail::give_back(*m_state, *std::exchange(m_slot, nullptr))) {
            gone = m_state->peer_gone;
        }
    }
    m_state.reset();
    if (gone) {
        try {
            gone(peer);
        } catch (...) {
            // Only a clean-up; the place is back either way.
        }
    }
}

void Place::touch()
{
    if (m_slot != nullptr) {
        m_slot->active.store(m_state->tick(), std::memory_order_relaxed);
    }
}

void Place::set_in_use(bool in_use)
{
    if (m_slot != nullptr) {
        m_slot->in_use.store(in_use);
    }
}

void Place::on_evict(std::function<void()> closer)
{
    if (m_slot == nullptr) {
        return;
    }
    const std::lock_guard lock(m_state->mutex);
    m_slot->closer = std::move(closer);
}

void Place::set_probe(std::function<bool()> ended)
{
    if (m_slot == nullptr) {
        return;
    }
    detail::Probe probe = ended ? std::make_shared<const std::function<bool()>>(std::move(ended)) : nullptr;
    {
        const std::lock_guard lock(m_state->mutex);
        std::swap(m_slot->probe, probe);
    }
    // The one it replaced goes here, outside the lock (unless a take still
    // asks it, which then lets it go).
}

bool Place::evicted() const
{
    return m_slot != nullptr && m_slot->standing.load() == detail::Slot::Standing::handed_over;
}

bool Place::ended() const
{
    return m_slot != nullptr && m_slot->standing.load() == detail::Slot::Standing::ended;
}

bool Place::first_failure(unsigned kind)
{
    if (m_slot == nullptr) {
        return true;
    }
    // The table's own call, on the state this place shares with it.
    const std::uint32_t bit = std::uint32_t{1} << (kind % 32U);
    const std::lock_guard lock(m_state->mutex);
    auto& told = m_state->processes[m_slot->peer].told;
    return (std::exchange(told, told | bit) & bit) == 0;
}

} // namespace oz::plk::peers
