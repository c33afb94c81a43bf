#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "oz/com/service/logging/fwd.h"

namespace asio {
class io_context;
} // namespace asio

namespace oz::com::runtime {

// Set once the start (or the stop) has succeeded; read by the report.
using Success_flag = std::shared_ptr<std::atomic<bool>>;

// Cleanup handler of the start future. Posts to the event loop a task that
// reads the flag when it runs: "component started", or "component starting
// failed" followed by the logger's terminate, which ends the process.
std::function<void()> make_start_report(Success_flag started, std::shared_ptr<oz::com::service::logging::Logger> logger,
                                        std::shared_ptr<asio::io_context> event_loop);

// Cleanup handler of the stop future, run on the releasing thread since the
// loop may be gone: "component shutdown", or "component shutdown failed"
// followed by the logger's terminate.
std::function<void()> make_stop_report(Success_flag stopped, std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::runtime
