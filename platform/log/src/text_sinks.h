#pragma once

#include <memory>
#include <string>

#include "sink.h"

namespace oz::plk::log {

// Writes whole lines to an already open descriptor with one write(2) each, so
// lines of concurrent processes sharing a terminal or file never interleave.
std::unique_ptr<Sink> create_console_sink();

// Appends to "<directory>/<application id>.log"; throws std::system_error when
// the file cannot be opened.
std::unique_ptr<Sink> create_file_sink(const std::string& directory, const std::string& app_id);

} // namespace oz::plk::log
