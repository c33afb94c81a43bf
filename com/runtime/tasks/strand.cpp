#include "oz/com/strand.h"

namespace oz::com {

namespace {

// The strand whose task this thread is running, with a flag that its
// destructor clears: a task may release the last reference to its own strand,
// and run() must then not touch the strand again.
struct Running_strand {
    const Strand* strand;
    bool* alive;
};

thread_local Running_strand t_running{nullptr, nullptr};

class Running_scope {
public:
    Running_scope(const Strand* strand, bool* alive) noexcept : m_previous(t_running)
    {
        t_running = Running_strand{strand, alive};
    }
    ~Running_scope() { t_running = m_previous; }
    Running_scope(const Running_scope&) = delete;
    Running_scope& operator=(const Running_scope&) = delete;

private:
    Running_strand m_previous;
};

} // namespace

Strand::~Strand()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state_stopped;
    }
    if (t_running.strand == this && t_running.alive != nullptr) {
        *t_running.alive = false;
    }
    wait_until_finished();
    // The tasks that never ran go with m_tasks.
}

bool Strand::running_in_this_thread() const
{
    return m_running_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool Strand::running_elsewhere_locked() const
{
    const auto running = m_running_thread.load(std::memory_order_relaxed);
    return running != std::thread::id{} && running != std::this_thread::get_id();
}

void Strand::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_running_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    if (m_state == state_stopped || m_tasks.empty()) {
        m_count = 0;
        m_running_thread.store(std::thread::id{}, std::memory_order_relaxed);
        m_cv.notify_all();
        return;
    }
    std::move_only_function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    lock.unlock();

    bool alive = true;
    {
        Running_scope scope(this, &alive);
        try {
            task();
            // Captures are released before the task counts as finished, and
            // while the strand can still learn that it was destroyed by them.
            task = nullptr;
        } catch (...) {
            if (alive) {
                m_running_thread.store(std::thread::id{}, std::memory_order_relaxed);
            }
            throw;
        }
    }
    if (!alive) {
        return;
    }

    lock.lock();
    --m_count;
    if (m_state == state_draining && m_count == 0) {
        m_state = state_stopped;
    }
    if (m_state == state_stopped) {
        m_count = 0;
        m_running_thread.store(std::thread::id{}, std::memory_order_relaxed);
        m_cv.notify_all();
        return;
    }
    m_running_thread.store(std::thread::id{}, std::memory_order_relaxed);
    if (m_tasks.empty() || m_state != state_open) {
        // A closed strand may have a waiter for the end of each task.
        m_cv.notify_all();
    }
    if (m_tasks.empty()) {
        return;
    }
    if (pool_stopped()) {
        return;
    }
    // Posted under the strand mutex so no second run job can be scheduled;
    // the thread it wakes takes that mutex first, so it wakes once the lock
    // is free.
    static_thread_pool::Deferred_wakeups deferred;
    m_pool->post([this] { run(); });
    lock.unlock();
}

} // namespace oz::com
