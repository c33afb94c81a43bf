#ifndef SFW_DATA_DATA_BASE_DATALOG_H
#define SFW_DATA_DATA_BASE_DATALOG_H

// How this library writes a framework log line: nothing is built unless the
// priority is active, and the label of the priority comes first.

#include "sfw/util/Logging.h"

#include <string>

namespace sfw_data {

bool logActive(Poco::Message::Priority priority);
void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text);

}  // namespace sfw_data

#define SFW_DATA_LOG(prio, text)                                   \
    do {                                                           \
        if (::sfw_data::logActive(prio)) {                         \
            ::sfw_data::logLine(prio, __FILE__, __LINE__, (text)); \
        }                                                          \
    } while (false)

#endif
