#include "oz/com/static_thread_pool.h"

#include <algorithm>

namespace oz::com {

namespace {

thread_local static_thread_pool::Deferred_wakeups* open_deferral = nullptr;

std::thread start_plain_thread(static_thread_pool::Loop_function loop, static_thread_pool* pool)
{
    return std::thread(loop, pool);
}

} // namespace

static_thread_pool::static_thread_pool(std::size_t num_threads, Thread_creator creator)
{
    if (creator == nullptr) {
        creator = &start_plain_thread;
    }
    // Room for a caller of attach() or two without reallocating under readers.
    m_thread_ids.reserve(num_threads + 2);
    m_sleepers.reserve(num_threads + 2);
    m_threads.reserve(num_threads);
    // All members exist by now; if a thread cannot be made, the cleanup guard
    // stops and joins the ones already running.
    for (std::size_t i = 0; i < num_threads; ++i) {
        m_threads.push_back(creator(&static_thread_pool::loop, this));
        std::lock_guard<std::mutex> lock(m_identity_mutex);
        m_thread_ids.push_back(m_threads.back().get_id());
    }
}

static_thread_pool::~static_thread_pool() = default;

static_thread_pool::Deferred_wakeups::Deferred_wakeups() noexcept : m_outermost(open_deferral == nullptr)
{
    if (m_outermost) {
        open_deferral = this;
    }
}

static_thread_pool::Deferred_wakeups::~Deferred_wakeups()
{
    if (!m_outermost) {
        return;
    }
    open_deferral = nullptr;
    for (std::size_t i = 0; i < m_count; ++i) {
        nx::com::futex::wake(*m_sleepers[i], 1);
    }
}

bool static_thread_pool::Deferred_wakeups::defer(const std::atomic<std::uint32_t>& sleeper) noexcept
{
    Deferred_wakeups* const scope = open_deferral;
    if (scope == nullptr || scope->m_count == std::size(scope->m_sleepers)) {
        return false;
    }
    scope->m_sleepers[scope->m_count++] = &sleeper;
    return true;
}

static_thread_pool::Cleanup_guard::~Cleanup_guard()
{
    m_pool.stop();
    m_pool.wait();
}

void static_thread_pool::attach()
{
    if (running_in_this_thread() || m_state.load(std::memory_order_acquire) != state_running) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_identity_mutex);
        m_thread_ids.push_back(std::this_thread::get_id());
    }
    loop();
    join();
}

void static_thread_pool::join()
{
    std::call_once(m_join_flag, [this] {
        for (auto& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    });
}

void static_thread_pool::stop()
{
    if (m_state.exchange(state_stopped, std::memory_order_acq_rel) == state_stopped) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    m_stop = true;
    // Under the lock: no thread leaves the loop, and so lets the owner
    // destroy the pool, before the wake-ups have touched the words. Every
    // word, also of a thread taken out of line whose wake-up is deferred.
    m_sleepers.clear();
    for (auto& word : m_words) {
        word.fetch_add(1, std::memory_order_relaxed);
        nx::com::futex::wake(word, 1);
    }
}

void static_thread_pool::wait()
{
    m_outstanding_work.fetch_add(1, std::memory_order_acq_rel);
    std::uint8_t expected = state_running;
    m_state.compare_exchange_strong(expected, state_finishing, std::memory_order_acq_rel);
    sub_outstanding_work();
    if (running_in_this_thread()) {
        return;
    }
    join();
}

bool static_thread_pool::stop_and_join_until(std::chrono::steady_clock::time_point deadline)
{
    stop();
    if (running_in_this_thread()) {
        return false;
    }
    // Idle threads leave at once; a busy one once its task returns, which
    // an application's callback may never do. Polled: a thread that left
    // must not touch a waker that the owner may free next.
    while (m_threads_in_loop.load(std::memory_order_acquire) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    join();
    return true;
}

std::size_t static_thread_pool::num_threads() const
{
    std::lock_guard<std::mutex> lock(m_identity_mutex);
    return m_thread_ids.size();
}

bool static_thread_pool::running_in_this_thread() const
{
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_identity_mutex);
    for (const auto& id : m_thread_ids) {
        if (id == self) {
            return true;
        }
    }
    return false;
}

void static_thread_pool::sub_outstanding_work()
{
    if (m_outstanding_work.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        m_state.load(std::memory_order_acquire) == state_finishing &&
        m_outstanding_work.load(std::memory_order_acquire) == 0) {
        stop();
    }
}

bool static_thread_pool::quiescent() const noexcept
{
    return m_state.load(std::memory_order_acquire) == state_stopped &&
        m_threads_in_loop.load(std::memory_order_acquire) == 0;
}

void static_thread_pool::loop()
{
    m_threads_in_loop.fetch_add(1, std::memory_order_acq_rel);
    struct Leave {
        std::atomic<std::int32_t>& counter;
        ~Leave() { counter.fetch_sub(1, std::memory_order_acq_rel); }
    } leave{m_threads_in_loop};

    // This thread's word, made the first time it sleeps.
    std::atomic<std::uint32_t>* word = nullptr;
    while (m_state.load(std::memory_order_acquire) != state_stopped) {
        std::unique_lock<std::mutex> lock(m_queue_mutex);
        while (m_tasks.empty() && !m_stop) {
            if (word == nullptr) {
                word = &m_words.emplace_back(0);
            }
            m_sleepers.push_back(word);
            // A wake-up between the unlock and the sleep changes the word,
            // so the sleep does not begin.
            const std::uint32_t seen = word->load(std::memory_order_relaxed);
            lock.unlock();
            nx::com::futex::wait(*word, seen);
            lock.lock();
            if (word->load(std::memory_order_relaxed) == seen) {
                // Woken by a signal, not by a waker: still in line.
                m_sleepers.erase(std::find(m_sleepers.begin(), m_sleepers.end(), word));
            }
            // Whichever thread wakes takes the place of the one woken.
            m_wake_pending = false;
        }
        if (m_stop) {
            continue;
        }
        Work_unit done{*this};
        {
            // The task object goes before its unit of work is released, so
            // whatever it captured is gone once the pool reports idle.
            std::move_only_function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            std::atomic<std::uint32_t>* next = nullptr;
            if (!m_tasks.empty() && !m_wake_pending) {
                next = take_sleeper();
                m_wake_pending = next != nullptr;
            }
            lock.unlock();
            if (next != nullptr) {
                nx::com::futex::wake(*next, 1);
            }
            task();
        }
    }
}

} // namespace oz::com
