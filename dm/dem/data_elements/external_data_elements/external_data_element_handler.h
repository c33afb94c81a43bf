#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "dem/data_elements/data_element_handler.h"
#include "nx/com/future.h"

namespace oz::dm::dem {

class Dem_thread_pool_interface;

struct External_data_element_handler_config {
    std::uint32_t id = 0;
    // Used only by the byte-vector type: the size of its failure value.
    std::uint16_t data_size = 0;
    // 1 UINT8, 2 UINT16, 3 UINT32, 4 VECTOR_OF_UINT8.
    std::uint8_t interface_type = 4;
};

// Reads one application value on a pool-2 worker. Requests that arrive
// before or while a read runs share its answer: at most one read job is
// queued or running, and one repeated job serves the requests that came in
// while it ran. Two promise slots alternate so that a finished job leaves
// its answer with whoever holds it while the next job fills the other slot.
class External_data_element_handler : public External_data_element_handler_interface {
public:
    External_data_element_handler(const External_data_element_handler_config& config, std::uint32_t proxy_id);

    void set_thread_pool(Dem_thread_pool_interface* pool) { thread_pool = pool; }
    const External_data_element_handler_config& get_config() const { return config; }

    std::shared_future<foundation::serialize::Serialized_data> request_read(const Meta_info& meta) override;
    bool get_read_result(const std::shared_future<foundation::serialize::Serialized_data>& result,
                         foundation::serialize::Serialized_data& out) override;
    foundation::serialize::Serialized_data failure_value() const override;
    std::shared_future<void> request_cancel(const Meta_info& meta);
    void wait_cancel(const std::shared_future<void>& result);

    // The application's answer as the element's bytes, error flag set when
    // it could not be had.
    virtual foundation::serialize::Serialized_data proxy_read(const Meta_info& meta) = 0;
    virtual void proxy_cancel(const Meta_info& meta) = 0;

protected:
    ~External_data_element_handler() = default;

private:
    template <typename T>
    struct Slots {
        std::atomic<std::uint8_t> pending{0};
        std::atomic<std::size_t> index{0};
        std::array<std::shared_future<T>, 2> futures;
        std::array<std::promise<T>, 2> promises;
    };
    void read_job(const Meta_info& meta);
    void cancel_job(const Meta_info& meta);

    External_data_element_handler_config config;
    std::uint32_t proxy_id;
    Slots<foundation::serialize::Serialized_data> reads;
    Slots<void> cancels;
    Dem_thread_pool_interface* thread_pool = nullptr;
    std::mutex mutex;
};

// The handler of one data type. What it needs of the application's
// DataElement service are three functions that the service's proxy provides:
// whether the service was found, Read and Cancel. Each answer is waited for
// a bounded time, so a silent provider cannot block its pool worker (and the
// DEM's retention) for ever.
template <typename Data_type>
class External_data_element_data_type_handler final : public External_data_element_handler {
public:
    using Read_function = std::function<nx::com::Future<Data_type>(const Meta_info&)>;
    using Cancel_function = std::function<nx::com::Future<void>(const Meta_info&)>;
    static constexpr std::chrono::milliseconds default_timeout{2000};

    using External_data_element_handler::External_data_element_handler;
    ~External_data_element_data_type_handler() = default;

    void set_proxy(std::function<bool()> service_found, Read_function read, Cancel_function cancel,
                   Dem_thread_pool_interface* pool);
    void set_timeout(std::chrono::milliseconds value) { timeout = value; }
    bool is_service_available() const { return service_found && service_found(); }

    foundation::serialize::Serialized_data proxy_read(const Meta_info& meta) override;
    void proxy_cancel(const Meta_info& meta) override;

private:
    std::function<bool()> service_found;
    Read_function read;
    Cancel_function cancel;
    std::chrono::milliseconds timeout = default_timeout;
};

extern template class External_data_element_data_type_handler<std::uint8_t>;
extern template class External_data_element_data_type_handler<std::uint16_t>;
extern template class External_data_element_data_type_handler<std::uint32_t>;
extern template class External_data_element_data_type_handler<std::vector<std::uint8_t>>;

} // namespace oz::dm::dem
