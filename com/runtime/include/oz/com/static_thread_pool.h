#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "nx/com/futex.h"

namespace oz::com {

class Task_dispatcher;

// Fixed set of worker threads draining one FIFO task queue. Tasks never run
// inside post(); a stopped pool drops whatever is posted to it.
//
// The pool must not be destroyed from one of its own threads: the destructor
// joins the workers, which a worker cannot do for itself.
class static_thread_pool {
public:
    using Loop_function = void (static_thread_pool::*)();
    // Makes one worker thread that runs `loop` on `pool`; lets the owner name
    // or tune its threads. Null selects a plain std::thread.
    using Thread_creator = std::thread (*)(Loop_function loop, static_thread_pool* pool);

    static_thread_pool(std::size_t num_threads, Thread_creator creator = nullptr);
    ~static_thread_pool();

    static_thread_pool(const static_thread_pool&) = delete;
    static_thread_pool& operator=(const static_thread_pool&) = delete;

    template <typename Task>
    void post(Task&& task);

    // Lends the calling thread to the pool until the pool stops.
    void attach();
    void join();
    // Stops at once; queued tasks are not run.
    void stop();
    // Stops once all outstanding work is done, then joins (unless called from
    // a pool thread).
    void wait();
    // Stops at once and joins once every thread has left its task, but
    // waits for that only until `deadline`: false when a task still runs
    // then (or this is a pool thread), and the threads are not joined.
    bool stop_and_join_until(std::chrono::steady_clock::time_point deadline);

    std::size_t num_threads() const;
    bool running_in_this_thread() const;

    void sub_outstanding_work();

    // While one lives on a thread, the wake-ups that this thread's posts owe
    // to sleeping pool threads wait until the outermost one ends. A thread
    // that posts while it holds a lock that the woken thread takes at once
    // would otherwise have that thread run into the lock, sleep again and
    // need a second wake-up: declare one before taking such a lock. Only
    // pools that outlive the scope may be posted to inside it.
    class Deferred_wakeups {
    public:
        Deferred_wakeups() noexcept;
        ~Deferred_wakeups();
        Deferred_wakeups(const Deferred_wakeups&) = delete;
        Deferred_wakeups& operator=(const Deferred_wakeups&) = delete;

        // False when no scope is open on this thread or it has no room left:
        // the caller wakes the sleeper itself. The sleeper's word belongs to
        // a pool that outlives the scope.
        static bool defer(const std::atomic<std::uint32_t>& sleeper) noexcept;

    private:
        bool m_outermost;
        std::size_t m_count{0};
        const std::atomic<std::uint32_t>* m_sleepers[4]{};
    };

private:
    friend class Task_dispatcher;

    enum : std::uint8_t { state_running = 0, state_finishing = 1, state_stopped = 2 };

    // Releases one unit of outstanding work on every way out of a scope.
    class Work_unit {
    public:
        explicit Work_unit(static_thread_pool& pool) noexcept : m_pool(pool) {}
        ~Work_unit() { m_pool.sub_outstanding_work(); }
        Work_unit(const Work_unit&) = delete;
        Work_unit& operator=(const Work_unit&) = delete;

    private:
        static_thread_pool& m_pool;
    };

    class Cleanup_guard {
    public:
        explicit Cleanup_guard(static_thread_pool& pool) noexcept : m_pool(pool) {}
        ~Cleanup_guard();
        Cleanup_guard(const Cleanup_guard&) = delete;
        Cleanup_guard& operator=(const Cleanup_guard&) = delete;

    private:
        static_thread_pool& m_pool;
    };

    void loop();
    // True once the pool has stopped and no thread is inside its loop any
    // more, so no job taken from the queue can still be about to run.
    bool quiescent() const noexcept;

    std::once_flag m_join_flag;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_thread_ids;
    mutable std::mutex m_identity_mutex;
    std::atomic<std::int32_t> m_outstanding_work{0};
    std::atomic<std::uint8_t> m_state{state_running};
    // Threads inside loop(); declared before the queue so that tasks destroyed
    // with the queue can still ask quiescent().
    std::atomic<std::int32_t> m_threads_in_loop{0};
    std::mutex m_queue_mutex;
    // A task holding a smart pointer is kept without an allocation of its own.
    std::deque<std::move_only_function<void()>> m_tasks;
    bool m_stop{false};
    // Whether a sleeper has been woken and not yet taken a task. A post
    // wakes a sleeper only when none is on its way; a woken thread that
    // leaves tasks behind wakes the next one. So a burst of posts costs the
    // posting thread one wake-up, not one per task: waking a thread is what
    // a poster pays most for.
    bool m_wake_pending{false};
    // Every thread of the loop sleeps on a word of its own (kept here, so a
    // word outlives every wake-up aimed at it), and the sleepers stand in
    // the order they fell asleep. A waker changes the last one's word under
    // the queue lock and wakes it: the thread that went idle most recently
    // is still warm, its core likely still awake, whereas one shared word
    // would wake the thread that has slept longest, a cold one, every time.
    std::deque<std::atomic<std::uint32_t>> m_words;
    std::vector<std::atomic<std::uint32_t>*> m_sleepers;
    // With the queue lock held: takes the most recently idle sleeper out of
    // line and changes its word; the caller wakes it (with the lock released
    // or not). Null when nobody sleeps.
    std::atomic<std::uint32_t>* take_sleeper() noexcept
    {
        if (m_sleepers.empty()) {
            return nullptr;
        }
        auto* word = m_sleepers.back();
        m_sleepers.pop_back();
        word->fetch_add(1, std::memory_order_relaxed);
        return word;
    }
    Cleanup_guard m_cleanup_guard{*this};
};

template <typename Task>
void static_thread_pool::post(Task&& task)
{
    if (m_state.load(std::memory_order_acquire) == state_stopped) {
        return;
    }
    m_outstanding_work.fetch_add(1, std::memory_order_acq_rel);
    Work_unit posting{*this};
    std::atomic<std::uint32_t>* sleeper = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_tasks.emplace_back(std::forward<Task>(task));
        if (!m_wake_pending) {
            sleeper = take_sleeper();
            m_wake_pending = sleeper != nullptr;
        }
    }
    if (sleeper != nullptr && !Deferred_wakeups::defer(*sleeper)) {
        nx::com::futex::wake(*sleeper, 1);
    }
    m_outstanding_work.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace oz::com
