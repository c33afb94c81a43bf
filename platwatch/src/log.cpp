/*
 * Hands logging setup to ara::log and opens a fresh ara::log stream at the chosen level for each
 * call, wrapped in a Log_holder that owns it, so values inserted with operator<< end up in one
 * message and are not mixed with another caller's.
 */
#include "log.h"

#include "ara/log/logging.h"

namespace platwatch {

void init_logging(const std::string& application_id, const std::string& description)
{
    ara::log::InitLogging(application_id, description, ara::log::LogLevel::kInfo, ara::log::LogMode::kRemote, "");
}

Log_holder log_verbose() { return Log_holder(std::make_unique<ara::log::LogStream>(ara::log::LogVerbose())); }
Log_holder log_debug() { return Log_holder(std::make_unique<ara::log::LogStream>(ara::log::LogDebug())); }
Log_holder log_info() { return Log_holder(std::make_unique<ara::log::LogStream>(ara::log::LogInfo())); }
Log_holder log_warn() { return Log_holder(std::make_unique<ara::log::LogStream>(ara::log::LogWarn())); }
Log_holder log_error() { return Log_holder(std::make_unique<ara::log::LogStream>(ara::log::LogError())); }
Log_holder log_fatal() { return Log_holder(std::make_unique<ara::log::LogStream>(ara::log::LogFatal())); }

} // namespace platwatch
