#include "ara/log/logging.h"

#include "log_manager.h"

namespace ara::log {

using oz::plk::log::Log_manager;

void InitLogging(std::string app_id, std::string app_description, LogLevel app_default_log_level, LogMode log_mode,
                 std::string directory_path)
{
    Log_manager::instance().init(std::move(app_id), std::move(app_description), app_default_log_level, log_mode,
                                 std::move(directory_path));
}

Logger& CreateLogger(std::string context_id, std::string context_description)
{
    return Log_manager::instance().logger(context_id, context_description, nullptr);
}

Logger& CreateLogger(std::string context_id, std::string context_description, LogLevel context_level)
{
    return Log_manager::instance().logger(context_id, context_description, &context_level);
}

LogStream LogFatal() noexcept { return Log_manager::instance().default_logger().LogFatal(); }
LogStream LogError() noexcept { return Log_manager::instance().default_logger().LogError(); }
LogStream LogWarn() noexcept { return Log_manager::instance().default_logger().LogWarn(); }
LogStream LogInfo() noexcept { return Log_manager::instance().default_logger().LogInfo(); }
LogStream LogDebug() noexcept { return Log_manager::instance().default_logger().LogDebug(); }
LogStream LogVerbose() noexcept { return Log_manager::instance().default_logger().LogVerbose(); }

bool IsLogEnabled(LogLevel level) noexcept { return Log_manager::instance().default_logger().IsLogEnabled(level); }

Logger::Logger(std::string context_id, std::string description, LogLevel level, bool level_is_own)
    : m_context_id(std::move(context_id)), m_description(std::move(description)), m_level(level),
      m_level_is_own(level_is_own)
{}

Logger::~Logger() = default;

bool Logger::IsLogEnabled(LogLevel level) const noexcept
{
    return level != LogLevel::kOff && static_cast<int>(level) <= static_cast<int>(Level());
}

} // namespace ara::log
