#include "workloop.h"

namespace oz::udpnm {

NmWorkloop::NmWorkloop(std::uint64_t thread_count, std::uint32_t period_ms)
    : m_thread_count(static_cast<std::size_t>(thread_count)), m_period(period_ms)
{}

NmWorkloop::~NmWorkloop() { stop(); }

NmTaskHandle NmWorkloop::add_task(std::function<void()> function, bool active)
{
    std::lock_guard lock(m_lock);
    auto& task = m_tasks.emplace_back();
    task.index = static_cast<std::uint32_t>(m_tasks.size() - 1);
    task.active = active;
    // One period in the past: the first run does not wait.
    task.next_run = std::chrono::steady_clock::now() - m_period;
    task.function = std::move(function);
    if (active)
        m_changed.notify_all();
    return NmTaskHandle{&task};
}

void NmWorkloop::start()
{
    std::lock_guard lock(m_lock);
    if (m_state != NmWorkloopState::Idle || m_stopped)
        return;
    m_state = NmWorkloopState::Running;
    for (std::size_t i = 0; i < m_thread_count; ++i)
        m_threads.emplace_back([this] { thread_loop(); });
}

void NmWorkloop::stop()
{
    {
        std::lock_guard lock(m_lock);
        if (m_state != NmWorkloopState::Running) {
            m_stopped = true;
            return;
        }
        m_state = NmWorkloopState::Stopping;
        m_changed.notify_all();
    }
    // Each thread ends after its current task: a channel's tick or a
    // listener's pass, neither of which waits without bound (a receive
    // waits the least the system grants, a send is one datagram).
    for (auto& thread : m_threads)
        thread.join();
    std::lock_guard lock(m_lock);
    m_threads.clear();
    m_state = NmWorkloopState::Idle;
    m_stopped = true;
}

void NmWorkloop::wakeup_task(NmTaskHandle handle)
{
    if (handle.task == nullptr)
        return;
    std::lock_guard lock(m_lock);
    if (handle.task->running)
        handle.task->woken_while_running = true;
    if (handle.task->active)
        return;
    handle.task->active = true;
    m_changed.notify_all();
}

void NmWorkloop::suspend_task(NmTaskHandle handle)
{
    if (handle.task == nullptr)
        return;
    std::lock_guard lock(m_lock);
    // A run under way finishes; no further run starts, unless the task was
    // woken during this run.
    if (handle.task->running && handle.task->woken_while_running)
        return;
    handle.task->active = false;
}

NmWorkloopState NmWorkloop::state() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

void NmWorkloop::thread_loop()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_state != NmWorkloopState::Running)
            return;
        // The active task that is due first and not running on another
        // thread; ties go to the task that waited longest.
        NmWorkloopTask* next = nullptr;
        for (auto& task : m_tasks)
            if (task.active && !task.running && (next == nullptr || task.next_run < next->next_run))
                next = &task;
        if (next == nullptr) {
            // Until a task is added or woken, or the stop: each notifies.
            m_changed.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (next->next_run > now) {
            m_changed.wait_until(lock, next->next_run);
            continue;
        }
        next->running = true;
        // Measured from the scheduled time, so that a late run does not
        // shift the ones after it; after a long pause it restarts from now.
        next->next_run = now - next->next_run >= m_period ? now + m_period : next->next_run + m_period;
        lock.unlock();
        next->function();
        lock.lock();
        // No notification: this thread scans again at once and so looks
        // after the task it just ran; the others wake for their own due
        // times, for wake-ups and for the stop.
        next->running = false;
        next->woken_while_running = false;
    }
}

} // namespace oz::udpnm
