#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "oz/com/runtime/thread_pool_factory.h"
#include "oz/com/static_thread_pool.h"

namespace oz::com::runtime {

// Threads per pool for a machine reporting `hardware_concurrency` cores (0
// when unknown): at least 8, twice the cores above 4 cores, at most 32.
std::size_t thread_pool_size(unsigned hardware_concurrency) noexcept;

class Thread_pool_factory_impl final : public Thread_pool_factory {
public:
    // How long the teardown waits for the tasks still running.
    static constexpr std::chrono::milliseconds default_stop_limit{5000};

    // Both pools get `threads_per_pool` threads, which run from here on.
    explicit Thread_pool_factory_impl(std::size_t threads_per_pool,
                                      std::chrono::milliseconds stop_limit = default_stop_limit);
    // Both pools stop (the tasks still queued are dropped), pool 1 first,
    // and their threads are joined. A task that runs on past `stop_limit`
    // (a callback that waits, maybe for the thread tearing down) does not
    // hold the caller: the pools then go on a thread of their own once it
    // returns.
    ~Thread_pool_factory_impl() override;

    Thread_pool_factory_impl(const Thread_pool_factory_impl&) = delete;
    Thread_pool_factory_impl& operator=(const Thread_pool_factory_impl&) = delete;

    oz::com::static_thread_pool& get_thread_pool(std::uint8_t index) override;

private:
    // Hands both pools to a thread of their own that lets them go.
    void release_later() noexcept;

    std::chrono::milliseconds m_stop_limit;
    std::array<std::unique_ptr<oz::com::static_thread_pool>, 2> pools;
};

} // namespace oz::com::runtime
