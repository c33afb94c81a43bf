#ifndef SFW_DB_JSONDATACACHE_CACHELOG_H
#define SFW_DB_JSONDATACACHE_CACHELOG_H

// How the data cache, its queries and the data access write a framework log
// line: nothing is composed unless the priority is active, and the level
// word comes first.

#include "sfw/util/Logging.h"

#include <string>

namespace sfw_db_cache {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);
// The whole message as given (for texts that carry their own level word).
void logRaw(Poco::Message::Priority priority, const char* file, int line, const std::string& text);

}  // namespace sfw_db_cache

#define SFW_DB_CACHE_LOG(prio, text)                                   \
    do {                                                               \
        if (::sfw_db_cache::logActive(prio)) {                         \
            ::sfw_db_cache::logLine(prio, __FILE__, __LINE__, (text)); \
        }                                                              \
    } while (false)

#define SFW_DB_CACHE_ERROR(text) SFW_DB_CACHE_LOG(Poco::Message::PRIO_ERROR, text)
#define SFW_DB_CACHE_WARN(text) SFW_DB_CACHE_LOG(Poco::Message::PRIO_WARNING, text)
#define SFW_DB_CACHE_INFO(text) SFW_DB_CACHE_LOG(Poco::Message::PRIO_INFORMATION, text)
#define SFW_DB_CACHE_DEBUG(text) SFW_DB_CACHE_LOG(Poco::Message::PRIO_DEBUG, text)
#define SFW_DB_CACHE_TRACE(text) SFW_DB_CACHE_LOG(Poco::Message::PRIO_TRACE, text)

#endif
