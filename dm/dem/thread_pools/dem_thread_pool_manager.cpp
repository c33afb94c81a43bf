#include "dem/thread_pools/dem_thread_pool_manager.h"

namespace oz::dm::dem {

Dem_thread_pool_manager::~Dem_thread_pool_manager()
{
    stop_pools();
    // Tasks still queued may hold a pointer to the callback's owner.
    std::lock_guard lock(counted.mutex);
    counted.drained = nullptr;
}

void Dem_thread_pool_manager::bind(std::atomic<Dem_state>* dem_state)
{
    state = dem_state;
    barrier_future = barrier.get_future();
    counted.drained = [this] { drained(); };
    for (auto& each : pools) {
        each.set_references(&counted, dem_state);
    }
}

void Dem_thread_pool_manager::start_pools()
{
    pools[0].start(1);
    pools[1].start(4);
    pools[2].start(4);
}

void Dem_thread_pool_manager::drained()
{
    // Runs under the counter mutex.
    const Dem_state now = state ? state->load(std::memory_order_acquire) : Dem_state::not_initialized;
    if (now != Dem_state::preparing_for_shutdown && now != Dem_state::shut_down) {
        return;
    }
    if (!marker_pending) {
        return;
    }
    std::lock_guard lock(barrier_mutex);
    if (!barrier_fulfilled) {
        barrier_fulfilled = true;
        marker_pending = false;
        barrier.set_value();
    }
}

void Dem_thread_pool_manager::wait_for_counted_tasks()
{
    if (!barrier_future.valid()) {
        throw std::future_error(std::future_errc::no_state);
    }
    pools[0].post_task(Dem_task{task_id::barrier_marker, [] {}, true}, [this] { marker_pending = true; });
    std::future<void> taken = std::move(barrier_future);
    // Comes: out of the running state nothing from outside posts a counted
    // task any more, the ones queued post at most their bounded follow-ups,
    // and a pool that stops counts off what it drops.
    taken.get();
}

void Dem_thread_pool_manager::drain_pool()
{
    std::promise<void> drained_promise;
    auto done = drained_promise.get_future();
    pools[0].post_task(
        Dem_task{task_id::drain, [promise = std::move(drained_promise)]() mutable { promise.set_value(); }, true});
    done.get();
}

void Dem_thread_pool_manager::rearm()
{
    std::lock_guard lock(barrier_mutex);
    barrier_fulfilled = false;
    barrier = std::promise<void>();
    barrier_future = barrier.get_future();
}

void Dem_thread_pool_manager::stop_pools()
{
    pools[2].stop();
    pools[1].stop();
    pools[0].stop();
}

} // namespace oz::dm::dem
