#include "oz/com/thread_pool_view.h"

#include <algorithm>

namespace oz::com {

Thread_pool_view::Thread_pool_view(static_thread_pool& pool) : Task_dispatcher(pool)
{
    // Recording a running thread must not allocate while at most that many
    // pool threads run our tasks.
    m_running_threads.reserve(pool.num_threads());
}

Thread_pool_view::~Thread_pool_view() { wait_until_finished(); }

bool Thread_pool_view::running_in_this_thread() const
{
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_running_threads.begin(), m_running_threads.end(), self) != m_running_threads.end();
}

bool Thread_pool_view::running_elsewhere_locked() const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(m_running_threads.begin(), m_running_threads.end(),
                       [&](const std::thread::id& id) { return id != self; });
}

void Thread_pool_view::leave() noexcept
{
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find(m_running_threads.begin(), m_running_threads.end(), self);
    if (found != m_running_threads.end()) {
        m_running_threads.erase(found);
    }
    --m_count;
    if (m_state == state_draining && m_count == 0) {
        m_state = state_stopped;
    }
    if (m_state != state_open) {
        // A closed view may have a waiter for the end of each task.
        m_cv.notify_all();
    }
}

void Thread_pool_view::run_one()
{
    std::move_only_function<void()> job;
    {
        // Entering and taking the job under one lock: the pool's threads
        // meet on this lock for every task.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running_threads.push_back(std::this_thread::get_id());
        if (!m_jobs.empty()) {
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
    }
    Task_scope scope(*this);
    if (!job) {
        return;
    }
    job();
    // Gone before the task counts as finished: a drained view leaves
    // nothing of its tasks behind.
    job = nullptr;
}

} // namespace oz::com
