#pragma once

#include <memory>
#include <string>

#include "sink.h"

namespace oz::plk::log {

// Remote output through the DLT user library to a running dlt-daemon (its
// FIFO folder is taken from DLT_PIPE_DIR as the library does). Messages logged
// while no daemon listens are buffered or dropped by the library, never block.
std::unique_ptr<Sink> create_dlt_sink(const std::string& app_id, const std::string& description);

} // namespace oz::plk::log
