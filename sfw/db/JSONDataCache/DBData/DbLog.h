#ifndef SFW_DB_DBDATA_DBLOG_H
#define SFW_DB_DBDATA_DBLOG_H

// How the service database writes a framework log line: nothing is built
// unless the priority is active, and the level word comes first.

#include "sfw/util/LogPace.h"
#include "sfw/util/Logging.h"

#include <cstdint>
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

// A line clients can cause as often as they send (an overloaded or slow
// service): said at most once a period of `pace` (a Wexa::Util::LogPace)
// with the count of those held back, which are debug lines.
#define SFW_DB_PACED(pace, prio, text)                                                                                 \
    do {                                                                                                               \
        std::uint64_t sfw_db_held_back_ = 0;                                                                           \
        if (::sfw_db::logActive(prio) && (pace).admit(sfw_db_held_back_)) {                                            \
            ::sfw_db::logLine(prio, __FILE__, __LINE__,                                                                \
                              (text) + ::Wexa::Util::LogPace::heldBackText(sfw_db_held_back_));                        \
        } else {                                                                                                       \
            SFW_DB_LOG(Poco::Message::PRIO_DEBUG, text);                                                               \
        }                                                                                                              \
    } while (false)

#define SFW_DB_FATAL(text) SFW_DB_LOG(Poco::Message::PRIO_FATAL, text)
#define SFW_DB_ERROR(text) SFW_DB_LOG(Poco::Message::PRIO_ERROR, text)
#define SFW_DB_WARN(text) SFW_DB_LOG(Poco::Message::PRIO_WARNING, text)
#define SFW_DB_INFO(text) SFW_DB_LOG(Poco::Message::PRIO_INFORMATION, text)
#define SFW_DB_DEBUG(text) SFW_DB_LOG(Poco::Message::PRIO_DEBUG, text)
#define SFW_DB_TRACE(text) SFW_DB_LOG(Poco::Message::PRIO_TRACE, text)

#endif
