#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/cpp_binding/find_service_handle.h"
#include "oz/com/log/generic_logger.h"

namespace oz::com::cpp_binding {

// Calls the find handler with the handles; when it throws, calls `on_exception`
// and rethrows.
template <typename Handler, typename Handles>
void apply_callout(const Handler& handler, const std::function<void()>& on_exception, Handles&& handles)
{
    try {
        handler(std::forward<Handles>(handles));
    } catch (...) {
        on_exception();
        throw;
    }
}

namespace proxy {

namespace detail {

using Raw_handler = std::function<void(std::vector<nx::com::runtime::Service_handle>)>;

// Starts a find whose handler runs on a new strand of the consumer pool.
Find_service_handle start_find(const char* service_id, std::atomic<std::int32_t>& counter, Raw_handler handler,
                               const nx::com::runtime::Instance_id& instance, oz::com::log::Generic_logger& logger);
// Stops the strand of the copy (waiting for a running handler unless called
// from it) and releases the copy's subscription.
void stop_find(const char* service_id, Find_service_handle handle);
// Traces "Find_service_start" on the API logger.
void trace_find_start(const char* service_id, const nx::com::runtime::Instance_id& instance, std::int32_t id);
// The instances offered at this moment.
std::vector<nx::com::runtime::Service_handle> find_now(const char* service_id,
                                                       const nx::com::runtime::Instance_id& instance);

} // namespace detail

// The find operations and the handle type of the proxies of interface I.
template <typename I>
class Proxy_impl {
public:
    // One found instance.
    class Handle_type {
    public:
        Handle_type() = default;
        explicit Handle_type(nx::com::runtime::Service_handle handle) : m_handle(std::move(handle)) {}
        const nx::com::runtime::Service_handle& get_handle() const noexcept { return m_handle; }
        const std::string& instance_id() const { return m_handle->get_instance_id().to_string(); }

    private:
        nx::com::runtime::Service_handle m_handle;
    };

    using Find_handler = std::function<void(std::vector<Handle_type>)>;

    Proxy_impl() = delete;

    static Find_service_handle start_find_service(Find_handler handler, const nx::com::runtime::Instance_id& instance,
                                                  oz::com::log::Generic_logger& logger)
    {
        return detail::start_find(
            I::service_id, counter(),
            [handler = std::move(handler)](std::vector<nx::com::runtime::Service_handle> raw) {
                handler(convert(std::move(raw)));
            },
            instance, logger);
    }

    // Traces "Find_service_stop", stops the copy's strand (waiting for a
    // running handler unless called from it) and releases its subscription.
    static void stop_find_service(Find_service_handle handle) { detail::stop_find(I::service_id, std::move(handle)); }

    static std::vector<Handle_type> find_service(const nx::com::runtime::Instance_id& instance)
    {
        return convert(detail::find_now(I::service_id, instance));
    }

private:
    static std::vector<Handle_type> convert(std::vector<nx::com::runtime::Service_handle> raw)
    {
        std::vector<Handle_type> handles;
        handles.reserve(raw.size());
        for (auto& handle : raw) {
            handles.emplace_back(std::move(handle));
        }
        return handles;
    }

    static std::atomic<std::int32_t>& counter()
    {
        static std::atomic<std::int32_t> value{0};
        return value;
    }
};

} // namespace proxy
} // namespace oz::com::cpp_binding
