#pragma once

#include <exception>
#include <memory>

#include "component_repository.h"

namespace oz::com {
class Final_action;
}

// The daemon's worker thread and the start of its components on it. Each
// start returns a stop action: destroying it stops what was started. Destroy
// the bridge's, then the registry's, then the worker's.
namespace oz::com::svcbrokerd {

std::unique_ptr<oz::com::Final_action> start_worker_thread(const Component_repository& repository);

// Returns once the registry serves; throws what its start failed with.
std::unique_ptr<oz::com::Final_action> start_registry_daemon(Component_repository& repository);

// Starts the registry proxy (SOME/IP role alone) and queues the bridge's start.
std::unique_ptr<oz::com::Final_action> start_bridge_someip(Component_repository& repository);

// The process exit status for an exception that escaped the worker's event
// loop: the error code's value of a std::system_error when it is a valid
// failure status (1 to 255), else 1.
int worker_exit_status(const std::exception_ptr& error) noexcept;

} // namespace oz::com::svcbrokerd
