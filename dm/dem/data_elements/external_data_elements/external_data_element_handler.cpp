#include "dem/data_elements/external_data_elements/external_data_element_handler.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "dem/thread_pools/dem_thread_pool_interface.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

using foundation::serialize::Serialized_data;

External_data_element_handler::External_data_element_handler(const External_data_element_handler_config& configuration,
                                                             std::uint32_t proxy)
    : config(configuration), proxy_id(proxy)
{
    reads.futures[0] = reads.promises[0].get_future().share();
    cancels.futures[0] = cancels.promises[0].get_future().share();
}

std::shared_future<Serialized_data> External_data_element_handler::request_read(const Meta_info& meta)
{
    std::lock_guard lock(mutex);
    const auto previous = reads.pending.fetch_add(1);
    const auto index = reads.index.load();
    if (previous == 0) {
        thread_pool->post_task(Dem_task{task_id::read_job, [this, meta] { read_job(meta); }, true});
    }
    return reads.futures[index];
}

void External_data_element_handler::read_job(const Meta_info& meta)
{
    Serialized_data value = proxy_read(meta);
    std::lock_guard lock(mutex);
    const auto old = reads.index.load();
    const auto next = 1 - old;
    reads.promises[next] = std::promise<Serialized_data>();
    reads.futures[next] = reads.promises[next].get_future().share();
    reads.index.store(next);
    reads.promises[old].set_value(std::move(value));
    auto remaining = static_cast<std::uint8_t>(reads.pending.fetch_sub(1) - 1);
    if (remaining > 1) {
        remaining = 1;
        reads.pending.store(1);
    }
    if (remaining == 1) {
        thread_pool->post_task(Dem_task{task_id::repeated_read, [this, meta] { read_job(meta); }, true});
    }
}

bool External_data_element_handler::get_read_result(const std::shared_future<Serialized_data>& result,
                                                    Serialized_data& out)
{
    if (!result.valid()) {
        throw std::future_error(std::future_errc::no_state);
    }
    out = result.get();
    return out.error;
}

std::shared_future<void> External_data_element_handler::request_cancel(const Meta_info& meta)
{
    std::lock_guard lock(mutex);
    const auto previous = cancels.pending.fetch_add(1);
    const auto index = cancels.index.load();
    if (previous == 0) {
        thread_pool->post_task(Dem_task{task_id::cancel_job, [this, meta] { cancel_job(meta); }, true});
    }
    return cancels.futures[index];
}

void External_data_element_handler::cancel_job(const Meta_info& meta)
{
    proxy_cancel(meta);
    std::lock_guard lock(mutex);
    const auto old = cancels.index.load();
    const auto next = 1 - old;
    cancels.promises[next] = std::promise<void>();
    cancels.futures[next] = cancels.promises[next].get_future().share();
    cancels.index.store(next);
    cancels.promises[old].set_value();
    auto remaining = static_cast<std::uint8_t>(cancels.pending.fetch_sub(1) - 1);
    if (remaining > 1) {
        remaining = 1;
        cancels.pending.store(1);
    }
    if (remaining == 1) {
        thread_pool->post_task(Dem_task{task_id::repeated_cancel, [this, meta] { cancel_job(meta); }, true});
    }
}

void External_data_element_handler::wait_cancel(const std::shared_future<void>& result)
{
    if (!result.valid()) {
        throw std::future_error(std::future_errc::no_state);
    }
    result.get();
}

Serialized_data External_data_element_handler::failure_value() const
{
    Serialized_data value;
    switch (config.interface_type) {
    case 1:
        value.serialize(std::uint8_t{0xFF});
        break;
    case 2:
        value.serialize(std::uint16_t{0xFFFF});
        break;
    case 3:
        value.serialize(std::uint32_t{0xFFFFFFFF});
        break;
    default:
        value.data.assign(config.data_size, 0x00);
        break;
    }
    value.error = true;
    return value;
}

namespace {

void append(Serialized_data& out, std::uint8_t value) { out.serialize(value); }
void append(Serialized_data& out, std::uint16_t value) { out.serialize(value); }
void append(Serialized_data& out, std::uint32_t value) { out.serialize(value); }
void append(Serialized_data& out, const std::vector<std::uint8_t>& value)
{
    out.data.insert(out.data.end(), value.begin(), value.end());
}

} // namespace

template <typename Data_type>
void External_data_element_data_type_handler<Data_type>::set_proxy(std::function<bool()> found, Read_function reader,
                                                                   Cancel_function canceller,
                                                                   Dem_thread_pool_interface* pool)
{
    service_found = std::move(found);
    read = std::move(reader);
    cancel = std::move(canceller);
    set_thread_pool(pool);
}

template <typename Data_type>
Serialized_data External_data_element_data_type_handler<Data_type>::proxy_read(const Meta_info& meta)
{
    if (!is_service_available()) {
        return failure_value();
    }
    try {
        auto answer = read(meta);
        if (!answer.valid()) {
            throw std::future_error(std::future_errc::no_state);
        }
        if (answer.wait_for(timeout) != std::future_status::ready) {
            OZ_DM_LOG_ERROR("External_data_element_data_type_handler<DataType>::proxy_read: no answer within " +
                            std::to_string(timeout.count()) + " ms");
            return failure_value();
        }
        Serialized_data value;
        auto read_value = answer.get();
        if constexpr (std::is_same_v<Data_type, std::vector<std::uint8_t>>) {
            // The record has room for data_size bytes: more would grow every
            // stored entry and answer, and past 64 KiB spoil the record.
            if (read_value.size() > get_config().data_size) {
                OZ_DM_LOG_WARN("External_data_element_data_type_handler<DataType>::proxy_read: value of " +
                               std::to_string(read_value.size()) + " bytes cut to its data_size " +
                               std::to_string(get_config().data_size));
                read_value.resize(get_config().data_size);
            }
        }
        append(value, read_value);
        return value;
    } catch (const std::exception& error) {
        OZ_DM_LOG_ERROR(std::string("External_data_element_data_type_handler<DataType>::proxy_read: Caught an \"") +
                        error.what() + "\"exception");
    } catch (...) {
        OZ_DM_LOG_ERROR("External_data_element_data_type_handler<DataType>::proxy_read: Caught an unknown exception");
    }
    return failure_value();
}

template <typename Data_type>
void External_data_element_data_type_handler<Data_type>::proxy_cancel(const Meta_info& meta)
{
    if (!is_service_available()) {
        return;
    }
    try {
        auto answer = cancel(meta);
        if (!answer.valid()) {
            throw std::future_error(std::future_errc::no_state);
        }
        if (answer.wait_for(timeout) != std::future_status::ready) {
            OZ_DM_LOG_ERROR("External_data_element_data_type_handler<DataType>::proxy_cancel: no answer within " +
                            std::to_string(timeout.count()) + " ms");
            return;
        }
        answer.get();
    } catch (const std::exception& error) {
        OZ_DM_LOG_ERROR(std::string("External_data_element_data_type_handler<DataType>::proxy_cancel: Caught a \"") +
                        error.what() + "\"exception");
    } catch (...) {
        OZ_DM_LOG_ERROR("External_data_element_data_type_handler<DataType>::proxy_cancel: Caught an unknown exception");
    }
}

template class External_data_element_data_type_handler<std::uint8_t>;
template class External_data_element_data_type_handler<std::uint16_t>;
template class External_data_element_data_type_handler<std::uint32_t>;
template class External_data_element_data_type_handler<std::vector<std::uint8_t>>;

} // namespace oz::dm::dem
