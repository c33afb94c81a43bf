/*
 * Counts places with compare-and-swap loops instead of a lock, and rearms the refusal report once
 * enough places are back.
 */
#include "pending_call_budget.h"

#include <algorithm>

namespace oz::com::bridge::ipc {

bool Pending_call_budget::take()
{
    std::size_t used = m_in_use.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads used, so the limit is checked again before each new attempt.
        if (used >= m_limit) {
            return false;
        }
    } while (!m_in_use.compare_exchange_weak(used, used + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    return true;
}

void Pending_call_budget::give_back(std::size_t count)
{
    std::size_t used = m_in_use.load(std::memory_order_relaxed);
    std::size_t left = 0;
    do {
        // Clamped so the unsigned count cannot wrap: giving back 10 with 4 in use leaves 0.
        left = used - std::min(count, used);
    } while (!m_in_use.compare_exchange_weak(used, left, std::memory_order_acq_rel, std::memory_order_relaxed));
    if (left <= m_limit / 2) {
        m_refusing.store(false, std::memory_order_release);
    }
}

bool Pending_call_budget::first_refusal() { return !m_refusing.exchange(true, std::memory_order_acq_rel); }

std::size_t Pending_call_budget::in_use() const { return m_in_use.load(std::memory_order_acquire); }

} // namespace oz::com::bridge::ipc
