#pragma once

#include <string>

namespace configuration_helper {

// The running program's file (target of "/proc/self/exe").
std::string get_executable_path();

} // namespace configuration_helper
