#pragma once

// Runs tasks after a delay on a fixed set of worker threads, from a bounded
// queue. A full queue refuses new work at once (RejectExecutionError); the
// caller never waits. Delays count on the steady clock, so a jump of the
// wall clock moves no due time.
//
// Tasks due in the same pass of a worker run one after another on that
// worker in the order in which they fell due, and those due at the same
// moment in the order in which they were scheduled.
//
// A fixed-delay task repeats until the executor stops, each run starting
// one delay after the end of the run before. Its slot in the queue stays
// reserved while it runs, so it never meets a full queue when it queues
// itself again; a run that throws is logged and the schedule goes on.
//
// Stop interrupts the workers, joins them and drops what is still queued
// (the futures of dropped one-shot tasks report a broken promise). Called
// from one of the executor's own tasks it does not wait for that task's
// thread, which ends when the task returns. A stopped executor does not
// start again.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ara/rest/allocator.h"

namespace ara::log {
class Logger;
}

namespace wexa {

class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RejectExecutionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InterruptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace impl {
class TaskQueue;
}

template <typename R>
class ScheduledTaskExecutor;

template <>
class ScheduledTaskExecutor<void> {
public:
    using Microseconds = std::chrono::duration<long, std::ratio<1l, 1000000l>>;

    ScheduledTaskExecutor(std::size_t capacity, std::size_t workers);
    ~ScheduledTaskExecutor();
    ScheduledTaskExecutor(const ScheduledTaskExecutor&) = delete;
    ScheduledTaskExecutor& operator=(const ScheduledTaskExecutor&) = delete;

    // std::domain_error "ScheduledTaskExecutor is already running", or
    // "ScheduledTaskExecutor cannot start again after Stop"; from one of its
    // own tasks at once, without waiting for a Stop of another thread.
    void Start();
    void Stop();

    // Each: std::domain_error "ScheduledTaskExecutor is not running",
    // RejectExecutionError at capacity, InterruptionError "Interrupted"
    // once stopping has begun, std::invalid_argument "ScheduledTaskExecutor
    // delay is negative". A delay beyond the steady clock's range is due
    // never.
    std::future<void> Schedule(std::function<void()>&& task, Microseconds delay);
    void Schedule(std::packaged_task<void()>&& task, Microseconds delay);
    void ScheduleWithFixedDelay(std::function<void()>&& task, Microseconds delay);

    bool IsRunning() const;

private:
    // Everything the workers use lives here, shared with them, so that a
    // task may stop (and even destroy) its executor.
    std::shared_ptr<impl::TaskQueue> m_queue;
    std::vector<std::thread, ara::rest::StdAllocator<std::thread>> m_workers;
    std::size_t m_worker_count;
    std::mutex m_start_stop_mutex;
    ara::log::Logger& m_logger;
};

} // namespace wexa
