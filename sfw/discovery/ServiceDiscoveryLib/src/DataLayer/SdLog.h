#ifndef SFW_DISCOVERY_DATALAYER_SDLOG_H
#define SFW_DISCOVERY_DATALAYER_SDLOG_H

// How the discovery library writes a framework log line: the text (which
// starts with its level word) is composed only when the priority is active.

#include "sfw/util/Logging.h"

#include <sstream>
#include <string>

namespace sfw_discovery {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);
// Lower-case hexadecimal, no leading zeros; `width` pads with zeros.
std::string hex(unsigned value, int width = 0);
// The text between two double-quote characters.
inline std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

}  // namespace sfw_discovery

#define SD_LOG(prio, expr)                                                 \
    do {                                                                   \
        if (::sfw_discovery::logActive(prio)) {                            \
            std::ostringstream sd_log_text_;                               \
            sd_log_text_ << expr;                                          \
            ::sfw_discovery::logLine(prio, __FILE__, __LINE__, sd_log_text_.str()); \
        }                                                                  \
    } while (false)

#define SD_ERROR(expr) SD_LOG(Poco::Message::PRIO_ERROR, "Error: " << expr)
#define SD_WARNING(expr) SD_LOG(Poco::Message::PRIO_WARNING, "Warning: " << expr)
#define SD_NOTICE(expr) SD_LOG(Poco::Message::PRIO_NOTICE, "Notice: " << expr)
#define SD_DEBUG(expr) SD_LOG(Poco::Message::PRIO_DEBUG, "Debug: " << expr)
#define SD_TRACE(expr) SD_LOG(Poco::Message::PRIO_TRACE, "Trace: " << expr)

#endif
