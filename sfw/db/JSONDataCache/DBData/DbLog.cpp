/*
 * Writes finished message texts to the framework log. Asking for the level and writing are
 * separate calls, so that a caller can ask first and skip building the text.
 */
#include "DbLog.h"

namespace sfw_db {

namespace {

// Fatal and critical share one word; a priority without a case of its own, trace among them, reads
// as "Trace: ".
const char* dbLevelWord(Poco::Message::Priority priority)
{
    switch (priority) {
    case Poco::Message::PRIO_FATAL:
    case Poco::Message::PRIO_CRITICAL:
        return "Fatal: ";
    case Poco::Message::PRIO_ERROR:
        return "Error: ";
    case Poco::Message::PRIO_WARNING:
        return "Warning: ";
    case Poco::Message::PRIO_NOTICE:
        return "Notice: ";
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

// Does not check the priority, unlike logRaw: the caller asks logActive first, as SFW_DB_LOG does.
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text)
{
    Logging::LogStream(Logging::Log::Logger(), priority).addDefaultOutput(file, line)
        << dbLevelWord(priority) << text << std::endl;
}

void logRaw(Poco::Message::Priority priority, const char* file, int line, const std::string& text)
{
    if (logActive(priority)) {
        Logging::LogStream(Logging::Log::Logger(), priority).addDefaultOutput(file, line) << text << std::endl;
    }
}

}  // namespace sfw_db
