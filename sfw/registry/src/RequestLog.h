#ifndef SFW_REGISTRY_REQUESTLOG_H
#define SFW_REGISTRY_REQUESTLOG_H

// How the registry's request side (handlers, store, record, trigger)
// writes a framework log line: nothing is built unless the priority is
// active, and the level word comes first.

#include "sfw/util/Logging.h"

#include <sstream>
#include <string>

namespace sfw_registry_requests {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);
// The text between two double-quote characters.
inline std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

}  // namespace sfw_registry_requests

#define SRH_LOG(prio, expr)                                                            \
    do {                                                                               \
        if (::sfw_registry_requests::logActive(prio)) {                                \
            std::ostringstream srh_log_text_;                                          \
            srh_log_text_ << expr;                                                     \
            ::sfw_registry_requests::logLine(prio, __FILE__, __LINE__, srh_log_text_.str()); \
        }                                                                              \
    } while (false)

#define SRH_FATAL(expr) SRH_LOG(Poco::Message::PRIO_FATAL, expr)
#define SRH_CRITICAL(expr) SRH_LOG(Poco::Message::PRIO_CRITICAL, expr)
#define SRH_ERROR(expr) SRH_LOG(Poco::Message::PRIO_ERROR, expr)
#define SRH_WARNING(expr) SRH_LOG(Poco::Message::PRIO_WARNING, expr)
#define SRH_NOTICE(expr) SRH_LOG(Poco::Message::PRIO_NOTICE, expr)
#define SRH_DEBUG(expr) SRH_LOG(Poco::Message::PRIO_DEBUG, expr)
#define SRH_TRACE(expr) SRH_LOG(Poco::Message::PRIO_TRACE, expr)

#endif
