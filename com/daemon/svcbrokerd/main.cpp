#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ara/log/logging.h"
#include "component_repository.h"
#include "create_components.h"
#include "incidents.h"
#include "options.h"
#include "oz/com/final_action.h"
#include "oz/com/service/logging/logger.h"
#include "oz/plk/startup/startup.h"
#include "worker.h"

namespace {

using namespace oz::com::svcbrokerd;
using oz::com::service::logging::Logger;

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_signal(int) { stop_requested.store(true, std::memory_order_release); }

const char* role_description(const Options& options)
{
    const bool registry = options.sm_daemon;
    const bool someip = !options.someip_manifests.empty();
    if (registry && someip) {
        return "ara::com registry & SOME/IP daemon";
    }
    return registry ? "ara::com registry daemon" : "ara::com SOME/IP daemon";
}

void create_components(Component_repository& repository, const Options& options, std::shared_ptr<Logger>& daemon_logger)
{
    create_component_io_service(repository);
    create_component_logging(repository);
    daemon_logger = repository.logger;
    create_component_chrono(repository);
    create_component_task_executor(repository);
    create_component_payload_buffer_manager(repository);
    create_component_net(repository);
    create_component_rpc(repository);
    if (options.sm_daemon) {
        create_component_registry_daemon(repository, options.abstract_uds, options.sm_endpoint, options.gw_endpoint);
    }
    if (!options.someip_manifests.empty()) {
        if (!options.iam_shared_lib.empty()) {
            create_component_iam(repository, options.iam_shared_lib);
        }
        create_component_tls(repository, options.tls_shared_lib, options.tls_manifest);
        create_component_connector(repository, options.abstract_uds, options.sm_endpoint);
        create_component_bridge_ipc(repository);
        create_component_bridge_someip(repository, options.someip_manifests, options.config_settings);
    }
}

int run(const Options& options)
{
    std::shared_ptr<Logger> logger;
    auto repository = std::make_unique<Component_repository>();
    std::unique_ptr<oz::com::Final_action> worker_stop;
    std::unique_ptr<oz::com::Final_action> registry_stop;
    std::unique_ptr<oz::com::Final_action> bridge_stop;
    const auto stop_in_order = [&] {
        bridge_stop.reset();
        registry_stop.reset();
        worker_stop.reset();
    };
    try {
        ara::log::InitLogging("COMD", role_description(options), static_cast<ara::log::LogLevel>(options.log_level),
                              static_cast<ara::log::LogMode>(options.log_mode), "");
        create_components(*repository, options, logger);
        worker_stop = start_worker_thread(*repository);
        logger->log(incidents::started, options.command_line);
        if (options.sm_daemon) {
            registry_stop = start_registry_daemon(*repository);
            logger->log(incidents::registry_available);
            oz::plk::startup::report_ready();
        }
        if (!options.someip_manifests.empty()) {
            bridge_stop = start_bridge_someip(*repository);
            logger->log(incidents::someip_available);
        }
        repository.reset();
        while (!stop_requested.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        stop_in_order();
        logger->log(incidents::service_shutdown);
        return 0;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        repository.reset();
        stop_in_order();
        if (logger) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                logger->log(incidents::terminated_with_exception, failure.what());
            } catch (...) {
                logger->log(incidents::terminated_with_exception);
            }
        }
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    stop_requested.store(false);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::signal(SIGABRT, on_signal);

    std::optional<Options> options;
    try {
        options = parse_options(argc, argv);
    } catch (...) {
        return 1;
    }
    if (!options) {
        return 1;
    }
    return run(*options);
}
