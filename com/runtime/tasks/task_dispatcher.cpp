#include "oz/com/task_dispatcher.h"

#include <chrono>

namespace oz::com {

namespace {

// A pool that stops drops the jobs still queued for a dispatcher and nobody
// tells the dispatcher; waiters look at the pool again at this interval.
constexpr auto pool_recheck_interval = std::chrono::milliseconds(20);

} // namespace

Task_dispatcher::~Task_dispatcher() = default;

bool Task_dispatcher::pool_stopped() const noexcept
{
    return m_pool->m_state.load(std::memory_order_acquire) == static_thread_pool::state_stopped;
}

void Task_dispatcher::wait_until_finished()
{
    // Whether this thread runs one of our tasks can only change by this
    // thread's own doing, so asking before taking the lock gives the same
    // answer and lets implementations guard their bookkeeping with m_mutex.
    const bool own_thread = running_in_this_thread();

    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state == state_open) {
        m_state = m_count == 0 ? state_stopped : state_draining;
    }
    if (own_thread) {
        return;
    }
    const auto finished = [this] { return (m_state == state_stopped && m_count == 0) || m_pool->quiescent(); };
    while (!finished()) {
        m_cv.wait_for(lock, pool_recheck_interval);
    }
}

} // namespace oz::com
