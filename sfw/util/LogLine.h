#ifndef SFW_UTIL_LOGLINE_H
#define SFW_UTIL_LOGLINE_H

// The one way this library writes a framework log line: nothing is built
// unless the priority is active, and the label of the priority comes first.

#include "sfw/util/Logging.h"

#include <string>

namespace sfw_util {

const char* priorityLabel(Poco::Message::Priority priority);

void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);

}  // namespace sfw_util

#endif
