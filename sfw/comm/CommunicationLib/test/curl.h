#pragma once

// curl as the outside HTTP peer.

#include <string>
#include <vector>

#include "nx/testing/child_process.h"

namespace sfw_comm_test {

struct CurlResult {
    bool ran = false;
    int exitCode = -1;
    std::string output;
};

// Runs curl with `arguments` (after `prefix`, e.g. a namespace's exec
// prefix) and collects what it writes.
inline CurlResult runCurl(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {})
{
    CurlResult result;
    const std::string curl = nx::testing::find_program("curl");
    if (curl.empty()) {
        return result;
    }
    std::vector<std::string> command = prefix;
    command.push_back(curl);
    command.insert(command.end(), {"-s", "--max-time", "20"});
    command.insert(command.end(), arguments.begin(), arguments.end());
    nx::testing::Child_process child(command);
    result.ran = child.started() && child.wait_for_exit();
    result.exitCode = child.exit_code();
    result.output = child.output();
    return result;
}

} // namespace sfw_comm_test
