#ifndef SFW_MAPPING_DATAHANDLER_HANDLERLOG_H
#define SFW_MAPPING_DATAHANDLER_HANDLERLOG_H

// The data handlers' framework log lines: the priority's word first, the
// text (a stream expression, a << b << c) built only when the priority is
// active.

#include "sfw/util/Logging.h"

#include <ostream>

namespace Wexa {
namespace Mapping {
namespace detail {

inline const char* handlerLevelWord(Poco::Message::Priority priority)
{
    switch (priority) {
    case Poco::Message::PRIO_FATAL:
        return "Fatal: ";
    case Poco::Message::PRIO_CRITICAL:
        return "Critical: ";
    case Poco::Message::PRIO_ERROR:
        return "Error: ";
    case Poco::Message::PRIO_WARNING:
        return "Warning: ";
    case Poco::Message::PRIO_NOTICE:
        return "Notice: ";
    case Poco::Message::PRIO_INFORMATION:
        return "Info: ";
    case Poco::Message::PRIO_DEBUG:
        return "Debug: ";
    default:
        return "Trace: ";
    }
}

} // namespace detail
} // namespace Mapping
} // namespace Wexa

#define SFW_MAP_LOG(priority, text)                                                                                    \
    do {                                                                                                               \
        if (Logging::Log::IsLogLevelActive(priority)) {                                                                \
            Logging::LogStream(Logging::Log::Logger(), priority).addDefaultOutput(__FILE__, __LINE__)                  \
                << ::Wexa::Mapping::detail::handlerLevelWord(priority) << text << std::endl;                           \
        }                                                                                                              \
    } while (0)

#define SFW_MAP_DEBUG(text) SFW_MAP_LOG(Poco::Message::PRIO_DEBUG, text)
#define SFW_MAP_WARNING(text) SFW_MAP_LOG(Poco::Message::PRIO_WARNING, text)
#define SFW_MAP_ERROR(text) SFW_MAP_LOG(Poco::Message::PRIO_ERROR, text)
#define SFW_MAP_FATAL(text) SFW_MAP_LOG(Poco::Message::PRIO_FATAL, text)

#endif
