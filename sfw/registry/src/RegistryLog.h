#ifndef SFW_REGISTRY_REGISTRYLOG_H
#define SFW_REGISTRY_REGISTRYLOG_H

// The registry's framework log lines: built only when the priority is active
// and with the level word first.

#include "sfw/util/Logging.h"

#include <string>

namespace sfw_registry {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);

}  // namespace sfw_registry

#define SFW_REGISTRY_LOG(prio, text)                                   \
    do {                                                               \
        if (::sfw_registry::logActive(prio)) {                         \
            ::sfw_registry::logLine(prio, __FILE__, __LINE__, (text)); \
        }                                                              \
    } while (false)

#endif
