#include <atomic>
#include <string>
#include <system_error>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "component_impl.h"
#include "lifecycle_reports.h"
#include "oz/com/connector/component.h"
#include "oz/com/exceptions.h"
#include "oz/com/registry/component.h"
#include "oz/com/registry/stub_component.h"
#include "oz/com/runtime/generator_version.h"
#include "oz/com/service/logging/logger.h"
#include "runtime_incidents.h"
#include "oz/com/runtime/task_executor_asio.h"
#include "worker_thread.h"

#ifndef NX_COMRT_VERSION
#define NX_COMRT_VERSION "unversioned"
#endif

namespace oz::com::runtime {

namespace {

constexpr const char* build_identifier = "libcomrt " NX_COMRT_VERSION;

// Body of the worker thread. It holds its own references to the loop and the
// stop promise, so a detached worker may finish after the root is gone.
void run_worker_loop(std::shared_ptr<asio::io_context> event_loop, std::shared_ptr<nx::com::Promise<void>> stop_promise,
                     const Component* root)
{
    auto work = asio::make_work_guard(*event_loop);
    asio::error_code error;
    {
        Worker_thread_mark mark(root);
        event_loop->run(error);
    }
    if (error) {
        throw std::system_error(error);
    }
    stop_promise->set_value();
    work.reset();
}

std::string starting_detail()
{
    const char* generator = generator_version != nullptr ? generator_version : "";
    return std::string(build_identifier) + ", " + generator;
}

} // namespace

std::unique_ptr<oz::com::registry::Component> Component_impl::create_registry_component()
{
    if (stub_mode) {
        return oz::com::registry::create_stub_component();
    }
    return create_daemon_registry_component();
}

nx::com::Future<void> Component_impl::start()
{
    if (start_called) {
        throw oz::com::Illegal_state_exception("Component_impl::start: the root has been started before");
    }

    // Everything that may throw is built before the worker runs, so a failed
    // start leaves no thread behind and may be retried.
    std::unique_ptr<oz::com::registry::Component> new_registry_component = create_registry_component();
    auto executor = std::make_shared<Task_executor_asio>(event_loop);
    loop_executor = executor;
    std::shared_ptr<oz::com::connector::Component> new_connector = oz::com::connector::create_component(
        logger->clone(log_contexts::connector), new_registry_component->get_registry(), nullptr, executor);
    auto start_promise = std::make_shared<nx::com::Promise<void>>();
    nx::com::Future<void> start_future = start_promise->get_future();
    auto started = std::make_shared<std::atomic<bool>>(false);

    registry_component = std::move(new_registry_component);
    connector = std::move(new_connector);

    asio::post(*event_loop,
               [logger = logger, detail = starting_detail()] { logger->log(incidents::component_starting, detail); });
    event_loop->restart();
    worker = std::thread(&run_worker_loop, event_loop, stop_promise, static_cast<const Component*>(this));
    start_called = true;

    if (stub_mode) {
        start_promise->set_value();
    } else {
        post_daemon_start(start_promise, executor);
    }

    start_promise->set_cleanup(make_start_report(started, logger, event_loop));
    return start_future.then([started](nx::com::Future<void>&& result) {
        result.get();
        started->store(true, std::memory_order_release);
    });
}

nx::com::Future<void> Component_impl::stop()
{
    if (!worker.joinable()) {
        // Refused before anything is queued: a stop left in the queue of a
        // root that was never started would fire at its first start.
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Component_impl::stop: the worker thread is not running");
    }
    nx::com::Future<void> stop_future = stop_promise->get_future();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    stop_promise->set_cleanup(make_stop_report(stopped, logger));

    post_async_stop();
    worker.detach();

    return stop_future.then([stopped](nx::com::Future<void>&& result) {
        result.get();
        stopped->store(true, std::memory_order_release);
    });
}

void Component_impl::post_async_stop()
{
    std::weak_ptr<asio::io_context> weak_loop = event_loop;
    std::weak_ptr<Task_executor_asio> weak_executor = loop_executor;
    auto end_loop = [weak_loop, weak_executor] {
        // Closed first: every task accepted runs before the end, and every
        // later one is refused at once instead of waiting in a loop that
        // never runs again.
        if (auto executor = weak_executor.lock()) {
            executor->close();
        }
        if (auto loop = weak_loop.lock()) {
            asio::post(*loop, [raw_loop = loop.get()] { raw_loop->stop(); });
        }
    };
    // The root is held weakly: should its last owner let go before this task
    // runs, the loop is ended all the same.
    asio::post(*event_loop, [self = weak_from_this(), end_loop] {
        const std::shared_ptr<Component_impl> root = self.lock();
        if (!root || !root->registry_component) {
            end_loop();
            return;
        }
        // The loop ends whatever the outcome of the registry's stop.
        root->registry_component->stop().then([end_loop](nx::com::Future<void>&&) { end_loop(); });
    });
}

} // namespace oz::com::runtime
