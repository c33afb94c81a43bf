#include "lifecycle_reports.h"

#include <utility>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "runtime_incidents.h"

namespace oz::com::runtime {

std::function<void()> make_start_report(Success_flag started, std::shared_ptr<oz::com::service::logging::Logger> logger,
                                        std::shared_ptr<asio::io_context> event_loop)
{
    return [started = std::move(started), logger = std::move(logger), event_loop = std::move(event_loop)] {
        // Read on the worker thread, so a start that completes before this
        // task runs still counts.
        asio::post(*event_loop, [started, logger] {
            if (started->load(std::memory_order_acquire)) {
                logger->log(incidents::component_started);
                return;
            }
            logger->log(incidents::component_starting_failed);
            logger->terminate();
        });
    };
}

std::function<void()> make_stop_report(Success_flag stopped, std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return [stopped = std::move(stopped), logger = std::move(logger)] {
        if (stopped->load(std::memory_order_acquire)) {
            logger->log(incidents::component_shutdown);
            return;
        }
        logger->log(incidents::component_shutdown_failed);
        logger->terminate();
    };
}

} // namespace oz::com::runtime
