#pragma once

// The one way this library writes a framework log line: the text is built
// only when the priority is active, and the priority's word comes first.

#include <cstdint>
#include <ostream>
#include <string>

#include <sfw/util/LogPace.h>
#include <sfw/util/Logging.h>

namespace Wexa::Sec::detail {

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

} // namespace Wexa::Sec::detail

// `text` is a stream expression (a << b << c), evaluated only when active.
#define SFW_TLS_LOG(priority, text)                                                                                    \
    do {                                                                                                               \
        if (Logging::Log::IsLogLevelActive(priority)) {                                                                \
            Logging::LogStream(Logging::Log::Logger(), priority).addDefaultOutput(__FILE__, __LINE__)                  \
                << ::Wexa::Sec::detail::levelWord(priority) << text << std::endl;                                      \
        }                                                                                                              \
    } while (0)

// A line a peer can cause as often as it connects (a handshake that
// failed): said at most once a period of `pace` (a Wexa::Util::LogPace)
// with the count of those held back, which are debug lines.
#define SFW_TLS_PACED(pace, priority, text)                                                                            \
    do {                                                                                                               \
        std::uint64_t sfw_tls_held_back_ = 0;                                                                          \
        if (Logging::Log::IsLogLevelActive(priority) && (pace).admit(sfw_tls_held_back_)) {                            \
            SFW_TLS_LOG(priority, text << ::Wexa::Util::LogPace::heldBackText(sfw_tls_held_back_));                    \
        } else {                                                                                                       \
            SFW_TLS_LOG(Poco::Message::PRIO_DEBUG, text);                                                              \
        }                                                                                                              \
    } while (0)

#define SFW_TLS_DEBUG(text) SFW_TLS_LOG(Poco::Message::PRIO_DEBUG, text)
#define SFW_TLS_TRACE(text) SFW_TLS_LOG(Poco::Message::PRIO_TRACE, text)
#define SFW_TLS_INFO(text) SFW_TLS_LOG(Poco::Message::PRIO_INFORMATION, text)
#define SFW_TLS_WARNING(text) SFW_TLS_LOG(Poco::Message::PRIO_WARNING, text)
#define SFW_TLS_ERROR(text) SFW_TLS_LOG(Poco::Message::PRIO_ERROR, text)
#define SFW_TLS_CRITICAL(text) SFW_TLS_LOG(Poco::Message::PRIO_CRITICAL, text)
