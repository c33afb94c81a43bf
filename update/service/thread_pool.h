#pragma once

// A fixed set of worker threads over a first-in, first-out task queue.
//
// Each task is posted for the consumer connection it serves (0: none), so
// that the tasks of a client that hung up leave the queue at once instead
// of waiting for their turn: nobody reads their answers any more. The queue
// holds at most a bound of tasks; past it a post is refused and the task
// stays with its caller, which answers it at once.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ara::ucm::mt {

// The runtime's bound on the calls one connection may have waiting for a
// reply: the workers' queue of all connections together holds as many.
inline constexpr std::size_t max_queued_tasks = 4096;

class Thread_pool {
public:
    explicit Thread_pool(std::size_t bound = max_queued_tasks) : queue_bound(bound) {}
    ~Thread_pool() { stop(); }
    Thread_pool(const Thread_pool&) = delete;
    Thread_pool& operator=(const Thread_pool&) = delete;

    void start(unsigned char count);
    // Waits at most 5 s for the tasks queued so far to be taken, then ends
    // the workers after their running task. Tasks still queued are destroyed
    // unrun.
    void stop();
    // Queues `task` for the connection `owner`; false when the queue holds
    // its bound or the pool is stopped: then nothing was queued, and the
    // task is destroyed unrun before this returns.
    bool post(std::uint64_t owner, std::function<void()> task);
    // Takes the queued tasks of `owner` (never those of 0) out of the queue
    // and destroys them unrun, outside the queue's lock; how many. A task of
    // its own that runs already goes on.
    std::size_t drop(std::uint64_t owner);
    // The tasks waiting for a worker.
    std::size_t queued();

private:
    struct Task {
        std::uint64_t owner;
        std::function<void()> run;
    };

    void work();
    // Under `mutex`.
    void push(std::uint64_t owner, std::function<void()> task);

    const std::size_t queue_bound;
    std::uint8_t worker_count = 0;
    std::vector<std::thread> workers;
    std::deque<Task> queue;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop_requested = false;
    std::atomic<bool> stopped{true};
};

} // namespace ara::ucm::mt
