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
    close_locked();
    if (own_thread) {
        return;
    }
    const auto finished = [this] { return (m_state == state_stopped && m_count == 0) || m_pool->quiescent(); };
    // Ends once the tasks posted so far have run (they are not waited for
    // from inside one of them, above), or once the pool stopped and drops
    // them.
    while (!finished()) {
        m_cv.wait_for(lock, pool_recheck_interval);
    }
}

void Task_dispatcher::close() noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    close_locked();
}

void Task_dispatcher::close_locked() noexcept
{
    if (m_state == state_open) {
        m_state = m_count == 0 ? state_stopped : state_draining;
    }
}

bool Task_dispatcher::finished() const noexcept
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return (m_state == state_stopped && m_count == 0) || m_pool->quiescent();
}

void Task_dispatcher::wait_while_running_elsewhere()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Ends once the tasks that other threads run have returned, or once the
    // pool stopped; the calling thread's own task is not waited for.
    while (running_elsewhere_locked() && !m_pool->quiescent()) {
        m_cv.wait_for(lock, pool_recheck_interval);
    }
}

} // namespace oz::com
