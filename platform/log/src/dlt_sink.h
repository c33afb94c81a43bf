#pragma once

#include <memory>
#include <string>

#include "sink.h"

namespace oz::plk::log {

// Whether the DLT library's own notices ("FIFO ... cannot be opened", lost
// messages at exit) may reach standard output. With the console sink on they
// would mix with our lines; DLT_LOG_MODE, when set, still chooses where they go.
enum class Library_notices { keep, drop };

// Remote output through the DLT user library to a running dlt-daemon (its
// FIFO folder is taken from DLT_PIPE_DIR as the library does). Messages logged
// while no daemon listens are buffered or dropped by the library, never block,
// and hold up the exit of the process for a moment at most.
std::unique_ptr<Sink> create_dlt_sink(const std::string& app_id, const std::string& description,
                                      Library_notices notices);

} // namespace oz::plk::log
