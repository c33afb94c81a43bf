#include "worker.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "incidents.h"
#include "nx/com/future.h"
#include "oz/com/bridge/ipc/component.h"
#include "oz/com/final_action.h"
#include "oz/com/registry/component.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::svcbrokerd {

namespace {

// Runs the operation on the worker thread and blocks until the future it
// returned has completed; gives back what that future failed with.
template <typename Operation>
std::exception_ptr post_and_wait(const std::shared_ptr<asio::io_context>& io_service, Operation&& operation)
{
    auto done = std::make_shared<nx::com::Promise<void>>();
    auto outcome = std::make_shared<std::exception_ptr>();
    // Keeps the chained future, and with it the operation's, alive until the
    // operation has completed: releasing it earlier would withdraw interest.
    auto chained = std::make_shared<nx::com::Future<void>>();
    auto waited = done->get_future();
    asio::post(*io_service, [&operation, done, outcome, chained] {
        *chained = operation().then([done, outcome](nx::com::Future<void>&& result) {
            try {
                result.get();
            } catch (...) {
                *outcome = std::current_exception();
            }
            done->set_value();
        });
    });
    waited.get();
    return *outcome;
}

std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        return std::string(failure.what()) + ": " + failure.code().category().name() + ":" +
            std::to_string(failure.code().value());
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return {};
    }
}

// The main thread may still be blocked or sleeping: leave without running
// static destructors under its feet.
[[noreturn]] void end_process_from_worker(oz::com::service::logging::Logger& logger, const std::exception_ptr& error)
{
    try {
        logger.log(incidents::terminated_with_exception, describe(error));
    } catch (...) {
        // Leaving is all that is left to do.
    }
    std::fflush(nullptr);
    ::_exit(worker_exit_status(error));
}

} // namespace

int worker_exit_status(const std::exception_ptr& error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        const int value = failure.code().value();
        return value >= 1 && value <= 255 ? value : 1;
    } catch (...) {
        return 1;
    }
}

std::unique_ptr<oz::com::Final_action> start_worker_thread(const Component_repository& repository)
{
    auto thread = std::make_shared<std::thread>([io_service = repository.io_service, logger = repository.logger] {
        try {
            io_service->restart();
            auto work = asio::make_work_guard(*io_service);
            io_service->run();
        } catch (...) {
            end_process_from_worker(*logger, std::current_exception());
        }
    });
    return std::make_unique<oz::com::Final_action>([io_service = repository.io_service, thread] {
        // Posted, so that the tasks queued before it still run.
        asio::post(*io_service, [io = io_service.get()] { io->stop(); });
        thread->join();
    });
}

std::unique_ptr<oz::com::Final_action> start_registry_daemon(Component_repository& repository)
{
    const std::exception_ptr failure = post_and_wait(repository.io_service, [&repository] {
        return repository.registry_daemon->start(std::move(repository.bridge_ipc));
    });
    std::shared_ptr<oz::com::daemon::Component> registry = std::move(repository.registry_daemon);
    auto stop = std::make_unique<oz::com::Final_action>([io_service = repository.io_service, registry] {
        post_and_wait(io_service, [&registry] { return registry->stop(); });
    });
    if (failure) {
        // A registry that does not serve must not be announced: stop what
        // may have come up and let the caller fail.
        stop.reset();
        std::rethrow_exception(failure);
    }
    return stop;
}

std::unique_ptr<oz::com::Final_action> start_bridge_someip(Component_repository& repository)
{
    if (repository.registry_proxy) {
        post_and_wait(repository.io_service,
                      [&repository] { return repository.registry_proxy->start(std::move(repository.bridge_ipc)); });
    }
    std::shared_ptr<oz::com::bridge::someip::Component> bridge = std::move(repository.bridge_someip);
    asio::post(*repository.io_service, [bridge] { bridge->start(); });
    return std::make_unique<oz::com::Final_action>([io_service = repository.io_service, bridge] {
        post_and_wait(io_service, [&bridge] { return bridge->stop(); });
    });
}

} // namespace oz::com::svcbrokerd
