#pragma once

#include <string>

#include "ara/log/common.h"
#include "ara/log/logger.h"
#include "ara/log/logstream.h"

namespace ara::log {

// Registers the process: application id (up to four characters on the wire),
// description, default level of its contexts and the sinks. A second call
// replaces the first. The directory is where the file sink writes
// "<application id>.log"; empty means the current directory.
void InitLogging(std::string app_id, std::string app_description, LogLevel app_default_log_level, LogMode log_mode,
                 std::string directory_path = "");

// Returns the process-wide logger of that context id, creating it on first use.
// The reference stays valid until the process ends.
Logger& CreateLogger(std::string context_id, std::string context_description);
Logger& CreateLogger(std::string context_id, std::string context_description, LogLevel context_level);

// The application's default context ("DFLT").
LogStream LogFatal() noexcept;
LogStream LogError() noexcept;
LogStream LogWarn() noexcept;
LogStream LogInfo() noexcept;
LogStream LogDebug() noexcept;
LogStream LogVerbose() noexcept;
bool IsLogEnabled(LogLevel level) noexcept;

} // namespace ara::log
