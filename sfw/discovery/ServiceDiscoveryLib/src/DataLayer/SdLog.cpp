/*
 * Provides the functions behind the logging macros: the priority test, the output of a finished
 * line, and the formatting of numbers as hexadecimal.
 */
#include "DataLayer/SdLog.h"

#include <iomanip>

namespace sfw_discovery {

bool logActive(Poco::Message::Priority priority)
{
    return Logging::Log::IsLogLevelActive(priority);
}

void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text)
{
    Logging::LogStream(Logging::Log::Logger(), priority).addDefaultOutput(file, line) << text << std::endl;
}

std::string hex(unsigned value, int width)
{
    std::ostringstream out;
    out << std::hex << std::nouppercase;
    if (width > 0) {
        // The width is a minimum: hex(10, 4) gives "000a", and longer numbers are not cut.
        out << std::setw(width) << std::setfill('0');
    }
    out << value;
    return out.str();
}

}  // namespace sfw_discovery
