#ifndef SFW_ARRAYPROTO_SRC_ZRBLOG_H
#define SFW_ARRAYPROTO_SRC_ZRBLOG_H

// The one way this library writes a framework log line: the text is built
// only when the priority is active, and the priority's word comes first.

#include <sfw/util/Logging.h>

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

#define SFW_ZRB_TRACE(text) SFW_ZRB_LOG(Poco::Message::PRIO_TRACE, text)
#define SFW_ZRB_WARNING(text) SFW_ZRB_LOG(Poco::Message::PRIO_WARNING, text)
#define SFW_ZRB_ERROR(text) SFW_ZRB_LOG(Poco::Message::PRIO_ERROR, text)
#define SFW_ZRB_CRITICAL(text) SFW_ZRB_LOG(Poco::Message::PRIO_CRITICAL, text)

#endif
