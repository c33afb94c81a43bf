#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONLOG_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONLOG_H

// How the subscription engine writes a framework log line: nothing is built
// unless the priority is active, and the label of the priority comes first.
// Message payloads and "Authorization" values never go into a line.

#include "sfw/util/Logging.h"

#include <sstream>
#include <string>

namespace sfw_subscr {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);

}  // namespace sfw_subscr

#define SFW_SUBSCR_LOG(prio, stream_expr)                                    \
    do {                                                                    \
        if (::sfw_subscr::logActive(prio)) {                                \
            std::ostringstream sfw_subscr_text;                             \
            sfw_subscr_text << stream_expr;                                 \
            ::sfw_subscr::logLine(prio, __FILE__, __LINE__, sfw_subscr_text.str()); \
        }                                                                   \
    } while (false)

#define SUBSCR_ERROR(x) SFW_SUBSCR_LOG(Poco::Message::PRIO_ERROR, x)
#define SUBSCR_WARNING(x) SFW_SUBSCR_LOG(Poco::Message::PRIO_WARNING, x)
#define SUBSCR_NOTICE(x) SFW_SUBSCR_LOG(Poco::Message::PRIO_NOTICE, x)
#define SUBSCR_DEBUG(x) SFW_SUBSCR_LOG(Poco::Message::PRIO_DEBUG, x)
#define SUBSCR_TRACE(x) SFW_SUBSCR_LOG(Poco::Message::PRIO_TRACE, x)

#endif
