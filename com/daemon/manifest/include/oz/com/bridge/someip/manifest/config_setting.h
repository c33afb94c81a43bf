#pragma once

#include <string>
#include <tuple>

namespace oz::com::bridge::someip::manifest {

// One command-line override of a manifest value: the JSON-pointer-like path
// (a "*" segment stands for every array element), the value text and whether
// a value that is already present is replaced.
using Config_setting = std::tuple<std::string, std::string, bool>;

} // namespace oz::com::bridge::someip::manifest
