#pragma once

// One program that a strategy starts: its command line, its complete
// environment (nothing is inherited) and what runs and watches it.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon_handler.h"
#include "process_factory.h"

namespace oz::plk::launcher {

inline constexpr const char* default_path_variable =
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct Daemon_entry {
    std::string path;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string notify_path;
    pid_t process_id = -1;
    std::unique_ptr<Daemon_handler_interface> handler;
    std::unique_ptr<Process_factory_interface> factory;
};

} // namespace oz::plk::launcher
