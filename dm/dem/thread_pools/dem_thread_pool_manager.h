#pragma once

#include <atomic>
#include <future>
#include <mutex>

#include "dem/thread_pools/dem_thread_pool.h"

namespace oz::dm::dem {

// The three worker pools of the event manager and the counted-task barrier.
//
// Pool 0 has one worker and is the single owner of the DEM's domain state:
// every change of events, DTCs, cycles, conditions and indicators runs there,
// one task after the other, so those objects hold no locks. Pool 1 runs
// InitMonitor requests, captures and the flushes of a clear; pool 2 the reads
// of external data elements.
//
// Barrier: retention and shutdown must not persist while a counted task is
// still changing data. `wait_for_counted_tasks` posts a counted marker to
// pool 0 and returns once the count of counted tasks fell to zero with the
// marker included. The barrier is armed by the marker itself (in the same
// critical section that counts it), so a zero crossing before the marker was
// posted - even one in a shutdown state - never releases the waiter.
class Dem_thread_pool_manager {
public:
    static constexpr unsigned pool_count = 3;

    Dem_thread_pool_manager() = default;
    ~Dem_thread_pool_manager();
    Dem_thread_pool_manager(const Dem_thread_pool_manager&) = delete;
    Dem_thread_pool_manager& operator=(const Dem_thread_pool_manager&) = delete;

    void bind(std::atomic<Dem_state>* state);
    Dem_thread_pool& pool(unsigned index) { return pools[index]; }
    // Pool 0 with 1 worker, pools 1 and 2 with 4.
    void start_pools();
    // One-shot until `rearm`; a second call throws the future error "no state".
    void wait_for_counted_tasks();
    // Returns once every task queued on pool 0 before it has run.
    void drain_pool();
    void rearm();
    void stop_pools();

private:
    void drained();

    std::atomic<Dem_state>* state = nullptr;
    Dem_thread_pool pools[pool_count];
    Counted_tasks counted;
    std::mutex barrier_mutex;
    std::promise<void> barrier;
    std::future<void> barrier_future;
    bool barrier_fulfilled = false;
    // Set with the marker's count; only a zero crossing while it is set
    // releases the waiter. Guarded by the counter mutex.
    bool marker_pending = false;
};

} // namespace oz::dm::dem
