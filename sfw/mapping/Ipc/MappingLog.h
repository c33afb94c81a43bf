#pragma once

// One framework log line: the level word, ": ", the text. The text is built
// only when the level admits the line.

#include "sfw/util/Logging.h"

#include <Poco/Message.h>

#include <string>

namespace Wexa {
namespace Mapping {

inline const char* mappingLevelWord(Poco::Message::Priority priority)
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

inline void mappingLog(Poco::Message::Priority priority, const std::string& text)
{
  if (!Logging::Log::IsLogLevelActive(priority)) {
    return;
  }
  Logging::LogStream(Logging::Log::Logger(), priority) << mappingLevelWord(priority) << text << std::endl;
}

// Builds the text only when the line is written.
template <class MakeText>
inline void mappingLogLazy(Poco::Message::Priority priority, MakeText&& makeText)
{
  if (Logging::Log::IsLogLevelActive(priority)) {
    mappingLog(priority, makeText());
  }
}

}  // namespace Mapping
}  // namespace Wexa
