/*
 * Does the work behind SFW_QUERY_LOG: logActive tells whether a priority is wanted, and logLine
 * writes the line with the caller's file and line. logLine does not test the priority itself, so
 * the macro has to ask first.
 */
#include "QueryLog.h"

namespace sfw_query {

namespace {

// Notice and information share one word, and a priority not listed here counts as trace.
const char* levelWord(Poco::Message::Priority priority)
{
    switch (priority) {
    case Poco::Message::PRIO_FATAL:
        return "Fatal: ";
    case Poco::Message::PRIO_CRITICAL:
        return "Critical: ";
    case Poco::Message::PRIO_ERROR:
        return "Error: ";
    case Poco::Message::PRIO_WARNING:
        return "Warning: ";
    case Poco::Message::PRIO_NOTICE:
    case Poco::Message::PRIO_INFORMATION:
        return "Info: ";
    case Poco::Message::PRIO_DEBUG:
        return "Debug: ";
    default:
        return "Trace: ";
    }
}

}  // namespace

bool logActive(Poco::Message::Priority priority)
{
    return Logging::Log::IsLogLevelActive(priority);
}

void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text)
{
    Logging::LogStream(Logging::Log::Logger(), priority).addDefaultOutput(file, line)
        << levelWord(priority) << text << std::endl;
}

}  // namespace sfw_query
