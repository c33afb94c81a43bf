#pragma once

#include <array>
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
    // Both pools get `threads_per_pool` threads, which run from here on.
    explicit Thread_pool_factory_impl(std::size_t threads_per_pool);
    // Pool 1 goes first, then pool 0; each stops and joins its threads.
    ~Thread_pool_factory_impl() override;

    Thread_pool_factory_impl(const Thread_pool_factory_impl&) = delete;
    Thread_pool_factory_impl& operator=(const Thread_pool_factory_impl&) = delete;

    oz::com::static_thread_pool& get_thread_pool(std::uint8_t index) override;

private:
    std::array<std::unique_ptr<oz::com::static_thread_pool>, 2> pools;
};

} // namespace oz::com::runtime
