#pragma once

#include <functional>
#include <memory>

#include "state_manager_interface.h"

namespace ara::exec {

// Brings the manager up (arguments, manifests, signals, sockets), reports
// readiness and turns the loop until `stop` answers true or the manager saw
// a stop signal. Every exception passes to the caller.
void state_management_main_loop(const std::function<bool()>& stop, int argc, const char* const* argv,
                                std::unique_ptr<State_manager_interface>& manager);

// main: logger, manager, loop; a fatal error is reported on standard error
// and in the log and gives exit status 1.
int state_management_main(int argc, const char* const* argv);

} // namespace ara::exec
