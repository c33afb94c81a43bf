/*
 * Filters log messages by level and forwards those that pass to ara::log. One instance serves the
 * process, and its mutex covers initialisation, the threshold check and the write, so the
 * threshold cannot change in mid-message and messages go out one at a time. Levels are translated
 * by a table for initialisation and by a switch for each message.
 */
#include "ara/phm/phm_logger.h"

#include "ara/log/logging.h"

namespace ara::phm {
namespace phm_log {

namespace {

constexpr const char* application_id = "PHM";

ara::log::LogLevel to_ara_level(LogLevel level) noexcept
{
    switch (level) {
    case LogLevel::kFatal:
        return ara::log::LogLevel::kFatal;
    case LogLevel::kError:
        return ara::log::LogLevel::kError;
    case LogLevel::kWarning:
        return ara::log::LogLevel::kWarn;
    case LogLevel::kInfo:
        return ara::log::LogLevel::kInfo;
    case LogLevel::kVerbose:
        return ara::log::LogLevel::kVerbose;
    // kDebug arrives here, as does a value outside the enumerators.
    default:
        return ara::log::LogLevel::kDebug;
    }
}

} // namespace

PHM_Logger::PHM_Logger()
    : m_levels{{LogLevel::kFatal, ara::log::LogLevel::kFatal},  {LogLevel::kError, ara::log::LogLevel::kError},
               {LogLevel::kWarning, ara::log::LogLevel::kWarn}, {LogLevel::kInfo, ara::log::LogLevel::kInfo},
               {LogLevel::kDebug, ara::log::LogLevel::kDebug},  {LogLevel::kVerbose, ara::log::LogLevel::kVerbose}}
{}

PHM_Logger& PHM_Logger::get_instance()
{
    // Never destroyed: an application's threads may still log through the
    // health client while exit() runs.
    static auto* const instance = new PHM_Logger;
    return *instance;
}

void PHM_Logger::initialise_logger(const std::string& application_description, bool enabled, LogLevel level,
                                   ara::log::LogMode mode)
{
    std::lock_guard lock(m_mutex);
    // Stored before the check, so the threshold takes effect even when enabled is false.
    m_level = level;
    if (!enabled) {
        return;
    }
    ara::log::InitLogging(application_id, application_description, m_levels.at(level), mode, "");
}

void PHM_Logger::log_message(LogLevel level, const char* file, int line, const std::string& message)
{
    std::lock_guard lock(m_mutex);
    // A level equal to the threshold passes; one that compares greater is dropped before the file
    // and line prefix is built.
    if (level > m_level) {
        return;
    }
    log_to_dlt(level, std::string(file) + "/" + std::to_string(line) + " " + message);
}

// Called by log_message with m_mutex held, so it must not lock it again. As it is noexcept, an
// exception leaving it would end the program.
void PHM_Logger::log_to_dlt(LogLevel level, const std::string& text) const noexcept
{
    // Created at the first message that passes the filter, so a library
    // that never logs registers no context.
    static ara::log::Logger& logger =
        ara::log::CreateLogger("PH  ", std::string("Default context of ") + application_id);
    ara::log::LogStream stream(to_ara_level(level), logger);
    stream << text.c_str();
}

} // namespace phm_log

phm_log::PHM_Logger& phm_logger() { return phm_log::PHM_Logger::get_instance(); }

} // namespace ara::phm
