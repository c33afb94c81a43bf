#include "thread_pool_factory_impl.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace oz::com::runtime {

std::size_t thread_pool_size(unsigned hardware_concurrency) noexcept
{
    constexpr std::size_t minimum = 8;
    constexpr std::size_t maximum = 32;
    const std::size_t doubled = 2 * static_cast<std::size_t>(hardware_concurrency);
    if (hardware_concurrency <= 1 || doubled <= minimum) {
        return minimum;
    }
    return std::min(doubled, maximum);
}

Thread_pool_factory_impl::Thread_pool_factory_impl(std::size_t threads_per_pool, std::chrono::milliseconds stop_limit)
    : m_stop_limit(stop_limit)
{
    pools[0] = std::make_unique<oz::com::static_thread_pool>(threads_per_pool, nullptr);
    pools[1] = std::make_unique<oz::com::static_thread_pool>(threads_per_pool, nullptr);
}

Thread_pool_factory_impl::~Thread_pool_factory_impl()
{
    if (pools[0]->running_in_this_thread() || pools[1]->running_in_this_thread()) {
        // The last holder let go inside a pool task. A pool cannot join its own
        // threads, so a helper thread tears both down once that task is over.
        release_later();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + m_stop_limit;
    // Both stop first, so that neither waits for the other's deadline.
    pools[1]->stop();
    pools[0]->stop();
    if (!pools[1]->stop_and_join_until(deadline) || !pools[0]->stop_and_join_until(deadline)) {
        release_later();
        return;
    }
    pools[1].reset();
    pools[0].reset();
}

void Thread_pool_factory_impl::release_later() noexcept
{
    std::thread([first = std::move(pools[1]), second = std::move(pools[0])]() mutable {
        first.reset();
        second.reset();
    }).detach();
}

oz::com::static_thread_pool& Thread_pool_factory_impl::get_thread_pool(std::uint8_t index)
{
    // A wrong index must not read past the two pools.
    return *pools.at(index);
}

} // namespace oz::com::runtime
