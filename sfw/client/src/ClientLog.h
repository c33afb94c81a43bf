#pragma once

// The one way this library writes a framework log line: the text is built
// only when the priority is active, and the priority's word comes first.

#include <ostream>
#include <string>

#include <sfw/util/Logging.h>

namespace Wexa::Client::detail {

inline const char* levelWord(Poco::Message::Priority priority)
{
    switch (priority) {
    case Poco::Message::PRIO_FATAL: return "Fatal: ";
    case Poco::Message::PRIO_CRITICAL: return "Critical: ";
    case Poco::Message::PRIO_ERROR: return "Error: ";
    case Poco::Message::PRIO_WARNING: return "Warning: ";
    case Poco::Message::PRIO_NOTICE: return "Notice: ";
    case Poco::Message::PRIO_INFORMATION: return "Info: ";
    case Poco::Message::PRIO_DEBUG: return "Debug: ";
    default: return "Trace: ";
    }
}

} // namespace Wexa::Client::detail

// `text` is a stream expression (a << b << c), evaluated only when active.
#define SFW_CLIENT_LOG(priority, text)                                                                                 \
    do {                                                                                                               \
        if (Logging::Log::IsLogLevelActive(priority)) {                                                                \
            Logging::LogStream(Logging::Log::Logger(), priority).addDefaultOutput(__FILE__, __LINE__)                  \
                << ::Wexa::Client::detail::levelWord(priority) << text << std::endl;                                   \
        }                                                                                                              \
    } while (0)

#define SFW_CLIENT_DEBUG(text) SFW_CLIENT_LOG(Poco::Message::PRIO_DEBUG, text)
#define SFW_CLIENT_INFO(text) SFW_CLIENT_LOG(Poco::Message::PRIO_INFORMATION, text)
#define SFW_CLIENT_WARNING(text) SFW_CLIENT_LOG(Poco::Message::PRIO_WARNING, text)
#define SFW_CLIENT_ERROR(text) SFW_CLIENT_LOG(Poco::Message::PRIO_ERROR, text)
