#ifndef SFW_ARRAYPROTO_SRC_ZRBLOG_H
#define SFW_ARRAYPROTO_SRC_ZRBLOG_H

// The one way this library writes a framework log line: the text is built
// only when the priority is active, and the priority's word comes first.

#include <sfw/util/LogPace.h>
#include <sfw/util/Logging.h>

#include <cstdint>
#include <ostream>

namespace Wexa {
namespace Zrb {
namespace detail {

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

}  // namespace detail
}  // namespace Zrb
}  // namespace Wexa

// `text` is a stream expression (a << b << c), evaluated only when active.
#define SFW_ZRB_LOG(priority, text)                                                                                    \
    do {                                                                                                               \
        if (Logging::Log::IsLogLevelActive(priority)) {                                                                \
            Logging::LogStream(Logging::Log::Logger(), priority).addDefaultOutput(__FILE__, __LINE__)                  \
                << ::Wexa::Zrb::detail::levelWord(priority) << text << std::endl;                                      \
        }                                                                                                              \
    } while (0)

// A line the function unit can cause as often as it sends (a message it got
// wrong): said at most once a period per line of code by `paces` (a
// Wexa::Util::LogPaces), with the count of those held back, which are debug
// lines.
#define SFW_ZRB_PACED(paces, priority, text)                                                                           \
    do {                                                                                                               \
        std::uint64_t sfw_zrb_held_back_ = 0;                                                                          \
        if (Logging::Log::IsLogLevelActive(priority) && (paces).admit(__LINE__, sfw_zrb_held_back_)) {                 \
            SFW_ZRB_LOG(priority, text << ::Wexa::Util::LogPace::heldBackText(sfw_zrb_held_back_));                    \
        } else {                                                                                                       \
            SFW_ZRB_LOG(Poco::Message::PRIO_DEBUG, text);                                                              \
        }                                                                                                              \
    } while (0)

#define SFW_ZRB_TRACE(text) SFW_ZRB_LOG(Poco::Message::PRIO_TRACE, text)
#define SFW_ZRB_WARNING(text) SFW_ZRB_LOG(Poco::Message::PRIO_WARNING, text)
#define SFW_ZRB_ERROR(text) SFW_ZRB_LOG(Poco::Message::PRIO_ERROR, text)
#define SFW_ZRB_CRITICAL(text) SFW_ZRB_LOG(Poco::Message::PRIO_CRITICAL, text)

#endif
