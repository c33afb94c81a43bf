#pragma once

// One framework log line: the level word, ": ", the text. The text is built
// only when the level admits the line.

#include "DataHandler/HandlerLog.h"
#include "sfw/util/LogPace.h"
#include "sfw/util/Logging.h"

#include <Poco/Message.h>

#include <cstdint>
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

// A line the host's input can cause at its own pace: said at most once a
// period of `pace`, with the count of those held back, which are debug lines.
inline void mappingLogPaced(Wexa::Util::LogPace& pace, Poco::Message::Priority priority, const std::string& text)
{
    std::uint64_t heldBack = 0;
    if (Logging::Log::IsLogLevelActive(priority) && pace.admit(heldBack)) {
        mappingLog(priority, text + Wexa::Util::LogPace::heldBackText(heldBack));
    } else {
        mappingLog(Poco::Message::PRIO_DEBUG, text);
    }
}

}  // namespace Mapping
}  // namespace Wexa
