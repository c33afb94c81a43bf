#ifndef SFW_SERVICE_SERVICELOG_H
#define SFW_SERVICE_SERVICELOG_H

// How the service runtime writes a framework log line: nothing is built
// unless the priority is active, and the level word comes first.

#include "sfw/util/Logging.h"

#include <string>

namespace sfw_service {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);

}  // namespace sfw_service

#define SFW_SERVICE_LOG(prio, text)                                   \
    do {                                                              \
        if (::sfw_service::logActive(prio)) {                         \
            ::sfw_service::logLine(prio, __FILE__, __LINE__, (text)); \
        }                                                             \
    } while (false)

#endif
