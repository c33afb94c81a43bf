#pragma once

// One framework log line: the level word, ": ", the text. The text is built
// only when the level admits the line.

#include "DataHandler/HandlerLog.h"
#include "sfw/util/Logging.h"

#include <Poco/Message.h>

#include <string>
#include <string_view>

namespace Wexa {
namespace Mapping {

inline void mappingLog(Poco::Message::Priority priority, std::string_view text)
{
  if (!Logging::Log::IsLogLevelActive(priority)) {
    return;
  }
  Logging::LogStream(Logging::Log::Logger(), priority) << detail::handlerLevelWord(priority) << text << std::endl;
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
