#pragma once

// Test helpers: svcbrokerd and its peers started inside a network namespace
// of the test, logging to the console.

#include <memory>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/temp_dir.h"

namespace nx::com::svcbrokerd_test {

// `arguments[0]` is the program's path. The test's own readiness socket is
// not handed on.
inline std::unique_ptr<nx::testing::Child_process> start(const nx::testing::Net_namespace& space,
                                                         std::vector<std::string> arguments)
{
    std::vector<std::string> command = space.exec_prefix();
    command.insert(command.end(), arguments.begin(), arguments.end());
    nx::testing::Child_process::Options options;
    options.unset_environment = {"NOTIFY_SOCKET"};
    return std::make_unique<nx::testing::Child_process>(command, std::move(options));
}

// The daemon `binary` named `name`: its registry socket, gateway sockets
// and manifest in `dir`.
inline std::unique_ptr<nx::testing::Child_process>
start_daemon(const std::string& binary, const nx::testing::Net_namespace& space, const nx::testing::Temp_dir& dir,
             const std::string& name, const std::string& manifest, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> arguments{binary,       "-d",
                                       "-e",         dir.file(name + "_sm"),
                                       "-g",         dir.file(name + "_gw_"),
                                       "-m",         dir.write(name + ".json", manifest),
                                       "--log_mode", "console"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return start(space, arguments);
}

} // namespace nx::com::svcbrokerd_test
