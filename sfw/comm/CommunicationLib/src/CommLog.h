#pragma once

// The one way this library writes a framework log line: the text is built
// only when the priority is active, and the priority's word comes first.

#include <cstdint>
#include <ostream>
#include <string>

#include <sfw/util/LogPace.h>
#include <sfw/util/Logging.h>

namespace Wexa::Net::detail {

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

} // namespace Wexa::Net::detail

// `text` is a stream expression (a << b << c), evaluated only when active.
#define SFW_COMM_LOG(priority, text)                                                                                   \
    do {                                                                                                               \
        if (Logging::Log::IsLogLevelActive(priority)) {                                                                \
            Logging::LogStream(Logging::Log::Logger(), priority).addDefaultOutput(__FILE__, __LINE__)                  \
                << ::Wexa::Net::detail::levelWord(priority) << text << std::endl;                                      \
        }                                                                                                              \
    } while (0)

// A line a peer can cause as often as it connects or sends (a connection
// closed for what it did or did not do): said at most once a period of
// `pace` (a Wexa::Util::LogPace) with the count of those held back, which
// are debug lines.
#define SFW_COMM_PACED(pace, priority, text)                                                                           \
    do {                                                                                                               \
        std::uint64_t sfw_comm_held_back_ = 0;                                                                         \
        if (Logging::Log::IsLogLevelActive(priority) && (pace).admit(sfw_comm_held_back_)) {                           \
            SFW_COMM_LOG(priority, text << ::Wexa::Util::LogPace::heldBackText(sfw_comm_held_back_));                  \
        } else {                                                                                                       \
            SFW_COMM_LOG(Poco::Message::PRIO_DEBUG, text);                                                             \
        }                                                                                                              \
    } while (0)

#define SFW_COMM_TRACE(text) SFW_COMM_LOG(Poco::Message::PRIO_TRACE, text)
#define SFW_COMM_DEBUG(text) SFW_COMM_LOG(Poco::Message::PRIO_DEBUG, text)
#define SFW_COMM_INFO(text) SFW_COMM_LOG(Poco::Message::PRIO_INFORMATION, text)
#define SFW_COMM_NOTICE(text) SFW_COMM_LOG(Poco::Message::PRIO_NOTICE, text)
#define SFW_COMM_WARNING(text) SFW_COMM_LOG(Poco::Message::PRIO_WARNING, text)
#define SFW_COMM_ERROR(text) SFW_COMM_LOG(Poco::Message::PRIO_ERROR, text)
#define SFW_COMM_CRITICAL(text) SFW_COMM_LOG(Poco::Message::PRIO_CRITICAL, text)
#define SFW_COMM_FATAL(text) SFW_COMM_LOG(Poco::Message::PRIO_FATAL, text)
