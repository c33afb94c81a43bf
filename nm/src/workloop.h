#pragma once
// A small pool of threads that runs registered tasks, each once per period
// on its schedule (a late run does not move the next one; a run late by a
// whole period drops the ones it missed) and never on two threads at once.
// Tasks are suspended and woken one by one from any thread; nobody waits
// for a pool thread while holding a lock: a wake-up only marks the task and
// notifies the pool's condition variable. Idle threads sleep on that
// condition variable, so suspended tasks cost nothing.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace oz::udpnm {

struct NmWorkloopTask {
    std::uint32_t index = 0;
    bool active = false;
    bool running = false;
    // Woken while running: a suspend made later in the same run does not
    // hold, since what woke the task may be queued after the run looked.
    bool woken_while_running = false;
    std::chrono::steady_clock::time_point next_run;
    std::function<void()> function;
};

// A stable reference to one task of a workloop; empty refers to none.
struct NmTaskHandle {
    NmWorkloopTask* task = nullptr;
};

enum class NmWorkloopState : std::uint8_t { Idle = 0, Running = 1, Stopping = 2 };

class NmWorkloop {
public:
    NmWorkloop(std::uint64_t thread_count, std::uint32_t period_ms);
    ~NmWorkloop();
    NmWorkloop(const NmWorkloop&) = delete;
    NmWorkloop& operator=(const NmWorkloop&) = delete;

    NmTaskHandle add_task(std::function<void()> function, bool active);
    // Starts the threads; tasks woken before already count.
    void start();
    // Ends the threads after their current task; must not be called from a
    // task. The workloop does not start again.
    void stop();
    // Both act at any time, also before start; a task woken before start
    // runs once the threads are there.
    void wakeup_task(NmTaskHandle handle);
    void suspend_task(NmTaskHandle handle);

    NmWorkloopState state() const;
    std::size_t thread_count() const { return m_thread_count; }

private:
    void thread_loop();

    const std::size_t m_thread_count;
    const std::chrono::milliseconds m_period;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::list<NmWorkloopTask> m_tasks;
    std::vector<std::thread> m_threads;
    NmWorkloopState m_state = NmWorkloopState::Idle;
    bool m_stopped = false;
};

} // namespace oz::udpnm
