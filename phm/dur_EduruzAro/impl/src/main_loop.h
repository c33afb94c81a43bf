#pragma once

// The running daemon's threads: the supervision cycle, the watchdog refresh
// and the one-off connection to the execution manager.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "execution_manager.h"
#include "health_manager.h"
#include "watchdog.h"

namespace ara::phm {

// Creates the execution-manager adapter; the daemon's connects the proxy.
using Execution_manager_factory = std::function<std::unique_ptr<exec::Execution_manager_interface>()>;

// SIGTERM and SIGINT end the process at once with status 0, after removing
// the files named by remove_at_signal_end; SIGPIPE is ignored. Throws
// std::system_error when a disposition cannot be set.
void install_signal_dispositions();

// A file (a socket the daemon serves) that the ending signal removes, as
// nothing else runs then. At most four; std::length_error for a fifth or
// for a path no socket address holds.
void remove_at_signal_end(const std::string& path);

// Returns when the threads have ended, which the daemon's stop predicate
// (always false) never allows: the daemon ends by signal.
void run_health_manager_main_loop(Health_manager_interface& manager, const std::vector<std::function<void()>>& tasks,
                                  const std::function<bool()>& stop, std::uint64_t cycle_length_ms,
                                  std::atomic<bool>& watchdog_reset,
                                  std::unique_ptr<watchdog::Watchdog_handler> watchdog_handler,
                                  std::uint64_t connection_timeout_ms, Execution_manager_factory factory = {},
                                  bool install_signals = true);

} // namespace ara::phm
