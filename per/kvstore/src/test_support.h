#pragma once

#include <string>

#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace kvstore_test {

using nx::testing::exists;
using nx::testing::Log_capture;
using nx::testing::read_file;
using nx::testing::run_as_nobody;
using nx::testing::Temp_dir;
using nx::testing::write_file;

// Runs a shell command; returns its standard output, sets the exit status.
std::string run(const std::string& command, int* status = nullptr);
bool have_tool(const std::string& name);
// Single-quoted for the shell.
std::string shell_quote(const std::string& text);

} // namespace kvstore_test
