#pragma once

// procstarter's entry: the type argument, the partition, one pass per
// container mode, and the exit code (0 after an orderly stop, 1 after a
// usage, configuration, preparation or start error).

namespace oz::plk::launcher {

class System_call_api_interface;

int run_procstarter(int argc, char** argv, System_call_api_interface& system_call);

} // namespace oz::plk::launcher
