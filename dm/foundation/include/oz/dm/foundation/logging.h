#pragma once

// Every line the diagnostic manager logs has one shape: the message, the
// bare name of the logging function, the base name of its source file and
// the line, separated by single blanks and followed by one blank. All lines
// go to one process-wide logger (context "DM") that main sets up first.

#include <string>

#include "ara/log/logger.h"

namespace oz::dm::foundation {

// InitLogging for application "DIAG" and the default logger, context "DM".
// Called once by main before any other part of the daemon exists.
void init_logging();

// The process-wide default logger. Made on first use when main has not set
// it up (tests), so a log line never meets a null logger.
ara::log::Logger& default_logger();

std::string source_file_name(const char* path);
std::string format_log_message(const std::string& message, const char* function, const std::string& file,
                               unsigned line);

void log_fatal(const ara::log::Logger& logger, const std::string& line);
void log_error(const ara::log::Logger& logger, const std::string& line);
void log_warn(const ara::log::Logger& logger, const std::string& line);
void log_info(const ara::log::Logger& logger, const std::string& line);
void log_debug(const ara::log::Logger& logger, const std::string& line);

} // namespace oz::dm::foundation

// The composed line of `message` at the place of the macro.
#define OZ_DM_LINE(message)                                                                                            \
    ::oz::dm::foundation::format_log_message((message), __func__, ::oz::dm::foundation::source_file_name(__FILE__),    \
                                             static_cast<unsigned>(__LINE__))
#define OZ_DM_LOG_FATAL(message)                                                                                       \
    ::oz::dm::foundation::log_fatal(::oz::dm::foundation::default_logger(), OZ_DM_LINE(message))
#define OZ_DM_LOG_ERROR(message)                                                                                       \
    ::oz::dm::foundation::log_error(::oz::dm::foundation::default_logger(), OZ_DM_LINE(message))
#define OZ_DM_LOG_WARN(message)                                                                                        \
    ::oz::dm::foundation::log_warn(::oz::dm::foundation::default_logger(), OZ_DM_LINE(message))
#define OZ_DM_LOG_INFO(message)                                                                                        \
    ::oz::dm::foundation::log_info(::oz::dm::foundation::default_logger(), OZ_DM_LINE(message))
#define OZ_DM_LOG_DEBUG(message)                                                                                       \
    ::oz::dm::foundation::log_debug(::oz::dm::foundation::default_logger(), OZ_DM_LINE(message))
