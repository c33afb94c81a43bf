/*
 * Runs searches for services on behalf of proxies, either continuously or once. start_find
 * registers a callback with the service finder; each result it reports is posted to the strand
 * made for that find, where run_handler traces it and then calls the application's handler. The
 * callback and the posted tasks share one Find_context, while the callback holds the strand only
 * weakly, so the returned handle decides how long results are delivered. stop_find waits on the
 * strand before it gives up the subscription. find_now asks the finder directly and involves no
 * strand.
 */
#include <string>

#include "ara/com/logger.h"
#include "consumer_strand.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/cpp_binding/proxy/proxy_impl.h"
#include "oz/com/cpp_binding/trace.h"
#include "oz/com/deadline_guard.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/strand.h"

namespace oz::com::cpp_binding::proxy::detail {

namespace {

constexpr std::uint64_t find_handler_deadline_ms = 500;

// What the find's strand tasks share.
struct Find_context {
    // Held as a string, so tasks that run later do not depend on the caller's pointer.
    std::string service_id;
    std::string instance;
    // Not owned: the logger has to outlive every task still queued for this find.
    oz::com::log::Generic_logger* logger;
    Raw_handler handler;
};

void run_handler(const Find_context& find, std::vector<nx::com::runtime::Service_handle> handles)
{
    auto& logger = *find.logger;
    trace::emit(logger, trace::level_info, "Find_service_result", [&](trace::Message& m) {
        trace::ids(find.service_id, find.instance)(m);
        std::vector<std::pair<std::string, std::string>> found;
        // Reads the handles for the trace first, because the call below moves them away.
        for (const auto& handle : handles) {
            found.emplace_back(handle->get_service_id().to_string(), handle->get_instance_id().to_string());
        }
        m.data().add_service_handles(found);
    });
    // Declared outside the try block, so its scope spans the whole handler call, including one
    // that ends by an exception.
    oz::com::Deadline_guard guard(find_handler_deadline_ms, [&find, &logger](unsigned long elapsed) {
        trace::emit(logger, trace::level_warn, "Find_service_handler_performance", [&](trace::Message& m) {
            trace::ids(find.service_id, find.instance)(m);
            m.number("4_time", elapsed);
        });
    });
    try {
        apply_callout(
            find.handler,
            [&find, &logger] {
                trace::emit(logger, trace::level_fatal, "Find_service_handler_exception",
                            trace::ids(find.service_id, find.instance));
            },
            std::move(handles));
    } catch (...) {
        // Traced above; a failing application handler must not take the
        // pool thread, and with it the process, down.
    }
}

} // namespace

Find_service_handle start_find(const char* service_id, std::atomic<std::int32_t>& counter, Raw_handler handler,
                               const nx::com::runtime::Instance_id& instance, oz::com::log::Generic_logger& logger)
{
    auto find =
        std::make_shared<Find_context>(Find_context{service_id, instance.to_string(), &logger, std::move(handler)});
    auto strand = make_consumer_strand();
    auto finder = oz::com::runtime::Component_singleton::get_service_finder();
    Find_service_handle result;
    // The local pointer still owns the strand during this call, so a result reported before it
    // returns can already be posted, ahead of the id being assigned.
    result.subscription = finder->start_find_service(
        [weak = std::weak_ptr<oz::com::Strand>(strand), find](std::vector<nx::com::runtime::Service_handle> handles) {
            // Once the strand is gone the lock yields null and the result is dropped; the finder
            // gets true either way.
            if (auto live = weak.lock()) {
                live->internal_post(
                    [find, handles = std::move(handles)]() mutable { run_handler(*find, std::move(handles)); });
            }
            return true;
        },
        service_id, instance);
    result.strand = std::move(strand);
    // fetch_add returns the number before the increment: a counter at 7 gives id 7 and is left at
    // 8.
    result.id = counter.fetch_add(1);
    return result;
}

void trace_find_start(const char* service_id, const nx::com::runtime::Instance_id& instance, std::int32_t id)
{
    trace::emit(ara::com::logger(), trace::level_info, "Find_service_start", [&](trace::Message& m) {
        m.service_id(service_id, true).instance_id(instance.to_string());
        m.data().add_string(std::to_string(id));
    });
}

void stop_find(const char* service_id, Find_service_handle handle)
{
    trace::emit(ara::com::logger(), trace::level_info, "Find_service_stop", [&](trace::Message& m) {
        m.service_id(service_id, true);
        m.data().add_string(std::to_string(handle.id));
    });
    // A handle that carries no strand skips the wait and only gives up its subscription.
    if (handle.strand) {
        // Ends once the handler that runs now returns; from inside it, at
        // once.
        handle.strand->wait_until_finished();
    }
    handle.subscription.reset();
}

std::vector<nx::com::runtime::Service_handle> find_now(const char* service_id,
                                                       const nx::com::runtime::Instance_id& instance)
{
    return oz::com::runtime::Component_singleton::get_service_finder()->find_service(service_id, instance);
}

} // namespace oz::com::cpp_binding::proxy::detail
