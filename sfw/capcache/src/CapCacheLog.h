#ifndef SFW_CAPCACHE_CAPCACHELOG_H
#define SFW_CAPCACHE_CAPCACHELOG_H

// The cache's framework log lines: built only when the priority is active,
// the level word first, then the operation's name.

#include "sfw/util/LogPace.h"
#include "sfw/util/Logging.h"

#include <cstdint>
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

// A line the clients' requests decide how often it comes (a server that
// fails, a host that knows no client): said at most once a period of
// `pace`, with the count of those held back, which are debug lines.
#define SFW_CAPCACHE_PACED(pace, prio, text)                                                                           \
    do {                                                                                                               \
        std::uint64_t sfw_capcache_held_back_ = 0;                                                                     \
        if (::sfw_capcache::logActive(prio) && (pace).admit(sfw_capcache_held_back_)) {                                \
            ::sfw_capcache::logLine(prio, __FILE__, __LINE__,                                                          \
                                    (text) + ::Wexa::Util::LogPace::heldBackText(sfw_capcache_held_back_));            \
        } else {                                                                                                       \
            SFW_CAPCACHE_LOG(Poco::Message::PRIO_DEBUG, text);                                                         \
        }                                                                                                              \
    } while (false)

#endif
