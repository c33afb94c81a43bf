#ifndef SFW_DB_DBDATA_DBLOG_H
#define SFW_DB_DBDATA_DBLOG_H

// How the service database writes a framework log line: nothing is built
// unless the priority is active, and the level word comes first.

#include "sfw/util/Logging.h"

#include <string>

namespace sfw_db {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);
// The whole message as given (for texts that carry their own level word).
void logRaw(Poco::Message::Priority priority, const char* file, int line, const std::string& text);

}  // namespace sfw_db

#define SFW_DB_LOG(prio, text)                                   \
    do {                                                         \
        if (::sfw_db::logActive(prio)) {                         \
            ::sfw_db::logLine(prio, __FILE__, __LINE__, (text)); \
        }                                                        \
    } while (false)

#define SFW_DB_FATAL(text) SFW_DB_LOG(Poco::Message::PRIO_FATAL, text)
#define SFW_DB_ERROR(text) SFW_DB_LOG(Poco::Message::PRIO_ERROR, text)
#define SFW_DB_WARN(text) SFW_DB_LOG(Poco::Message::PRIO_WARNING, text)
#define SFW_DB_INFO(text) SFW_DB_LOG(Poco::Message::PRIO_INFORMATION, text)
#define SFW_DB_DEBUG(text) SFW_DB_LOG(Poco::Message::PRIO_DEBUG, text)
#define SFW_DB_TRACE(text) SFW_DB_LOG(Poco::Message::PRIO_TRACE, text)

#endif
