#ifndef SFW_CAPCACHE_CAPCACHELOG_H
#define SFW_CAPCACHE_CAPCACHELOG_H

// The cache's framework log lines: built only when the priority is active,
// the level word first, then the operation's name.

#include "sfw/util/Logging.h"

#include <string>

namespace sfw_capcache {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);

}  // namespace sfw_capcache

#define SFW_CAPCACHE_LOG(prio, text)                                   \
    do {                                                               \
        if (::sfw_capcache::logActive(prio)) {                         \
            ::sfw_capcache::logLine(prio, __FILE__, __LINE__, (text)); \
        }                                                              \
    } while (false)

#endif
