#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "nx/com/interface.h"
#include "oz/com/static_thread_pool.h"

namespace oz::com {

// Common part of the dispatchers that feed a static_thread_pool: counts the
// tasks handed over and lets an owner drain them before it lets go.
class Task_dispatcher : nx::com::Interface {
public:
    enum : std::uint8_t { state_open = 0, state_draining = 1, state_stopped = 2 };

    explicit Task_dispatcher(static_thread_pool& pool) noexcept : m_pool(&pool) {}
    ~Task_dispatcher() override;

    Task_dispatcher(const Task_dispatcher&) = delete;
    Task_dispatcher& operator=(const Task_dispatcher&) = delete;
    Task_dispatcher(Task_dispatcher&&) = delete;
    Task_dispatcher& operator=(Task_dispatcher&&) = delete;

    // True while the calling thread is executing a task of this dispatcher.
    virtual bool running_in_this_thread() const = 0;

    // Stops taking tasks once the posted ones are done and waits for that,
    // except when called from one of its own tasks (it would wait for itself).
    void wait_until_finished();

    // Takes no task beyond those posted so far, which still run; waits for
    // nothing. What wait_until_finished does first.
    void close() noexcept;
    // True once it was closed and every task posted to it has run, or its
    // pool stopped, so that none ever will.
    bool finished() const noexcept;
    // Waits until no thread but the calling one runs a task of it. Tasks that
    // have not started are not waited for: the owner sees to it that they
    // find nothing to do.
    void wait_while_running_elsewhere();

protected:
    bool pool_stopped() const noexcept;
    // Whether a thread other than the calling one runs a task; under m_mutex.
    virtual bool running_elsewhere_locked() const = 0;
    // Under m_mutex.
    void close_locked() noexcept;

    static_thread_pool* m_pool;
    mutable std::mutex m_mutex;
    std::uint8_t m_state{state_open};
    std::int32_t m_count{0};
    std::condition_variable m_cv;
};

} // namespace oz::com
