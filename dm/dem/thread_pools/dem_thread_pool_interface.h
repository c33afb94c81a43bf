#pragma once

#include <atomic>
#include <cstdint>

#include "dem/thread_pools/dem_task.h"
#include "dem/dem/uds_status.h"

namespace oz::dm::dem {

// A worker pool of the event manager. Besides running tasks it gives request
// handlers the run state, which they read (acquire) before they accept work.
class Dem_thread_pool_interface {
public:
    // Never blocks on running tasks; tasks posted before `start` wait, tasks
    // posted after `stop` are destroyed unrun at once.
    virtual void post_task(Dem_task task) = 0;
    virtual void start(unsigned workers) = 0;
    // Joins the workers; the tasks still queued are destroyed unrun before it
    // returns, so their promises are broken and no requester waits on.
    virtual void stop() = 0;
    virtual std::atomic<Dem_state>* get_dem_state() = 0;

protected:
    ~Dem_thread_pool_interface() = default;
};

inline bool is_running(Dem_thread_pool_interface& pool)
{
    const auto* state = pool.get_dem_state();
    return state != nullptr && state->load(std::memory_order_acquire) == Dem_state::running;
}

} // namespace oz::dm::dem
