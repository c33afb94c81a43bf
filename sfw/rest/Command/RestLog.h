#ifndef SFW_REST_COMMAND_RESTLOG_H
#define SFW_REST_COMMAND_RESTLOG_H

// How this library writes a framework log line: nothing is built unless the
// priority is active, and the label of the priority comes first.

#include "sfw/util/Logging.h"

#include <string>

namespace sfw_rest {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);

}  // namespace sfw_rest

#define SFW_REST_LOG(prio, text)                                   \
    do {                                                           \
        if (::sfw_rest::logActive(prio)) {                         \
            ::sfw_rest::logLine(prio, __FILE__, __LINE__, (text)); \
        }                                                          \
    } while (false)

#endif
