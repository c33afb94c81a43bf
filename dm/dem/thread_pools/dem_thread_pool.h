#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dem/thread_pools/dem_thread_pool_interface.h"

namespace oz::dm::dem {

// Shared bookkeeping of the counted tasks of all three pools; owned by the
// manager, guarded by `mutex`.
struct Counted_tasks {
    std::mutex mutex;
    std::uint32_t count = 0;
    // Called under `mutex` by the worker whose task brought the count to 0.
    std::function<void()> drained;
};

class Dem_thread_pool final : public Dem_thread_pool_interface {
public:
    Dem_thread_pool() = default;
    ~Dem_thread_pool();
    Dem_thread_pool(const Dem_thread_pool&) = delete;
    Dem_thread_pool& operator=(const Dem_thread_pool&) = delete;

    void set_references(Counted_tasks* counted, std::atomic<Dem_state>* state);

    void post_task(Dem_task task) override;
    // As post_task; `while_counting` runs under the counter mutex in the same
    // critical section that counts the task, so nothing can observe the count
    // between the two.
    void post_task(Dem_task task, const std::function<void()>& while_counting);
    void start(unsigned workers) override;
    void stop() override;
    std::atomic<Dem_state>* get_dem_state() override { return state; }

private:
    void worker_loop();
    void finish(const Dem_task& task);

    std::atomic<bool> stop_flag{false};
    std::vector<std::thread> workers;
    bool stopping = false;
    std::mutex mutex;
    std::condition_variable wake_up;
    std::deque<Dem_task> queue;
    Counted_tasks* counted = nullptr;
    std::atomic<Dem_state>* state = nullptr;
};

} // namespace oz::dm::dem
