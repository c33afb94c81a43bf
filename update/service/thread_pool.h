#pragma once

// A fixed set of worker threads over a first-in, first-out task queue.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ara::ucm::mt {

class Thread_pool {
public:
    ~Thread_pool() { stop(); }

    void start(unsigned char count);
    // Waits at most 5 s for the tasks queued so far to be taken, then ends
    // the workers after their running task. Tasks still queued are destroyed
    // unrun.
    void stop();
    void post(std::function<void()> task);

private:
    void work();

    std::uint8_t worker_count = 0;
    std::vector<std::thread> workers;
    std::deque<std::function<void()>> queue;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop_requested = false;
    std::atomic<bool> stopped{true};
};

} // namespace ara::ucm::mt
