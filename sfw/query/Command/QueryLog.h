#ifndef SFW_QUERY_COMMAND_QUERYLOG_H
#define SFW_QUERY_COMMAND_QUERYLOG_H

// How the data query writes a framework log line: nothing is built unless
// the priority is active, and the level word comes first.

#include "sfw/util/Logging.h"

#include <string>

namespace sfw_query {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);

}  // namespace sfw_query

#define SFW_QUERY_LOG(prio, text)                                   \
    do {                                                            \
        if (::sfw_query::logActive(prio)) {                         \
            ::sfw_query::logLine(prio, __FILE__, __LINE__, (text)); \
        }                                                           \
    } while (false)

#endif
