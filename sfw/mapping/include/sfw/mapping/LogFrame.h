#pragma once

// One log line per mapping step: the step's source data, destination data
// and its own records are collected while it runs and written, as one text
// export, when the frame ends, provided the log level admits its priority.

#include "sfw/util/Log/LogData.h"

#include <Poco/Message.h>

namespace Wexa {
namespace Mapping {
namespace Log {

class LogFrame {
public:
  explicit LogFrame(Poco::Message::Priority priority);
  ~LogFrame();
  LogFrame(const LogFrame&) = delete;
  LogFrame& operator=(const LogFrame&) = delete;

  void addSrcData(Logging::LogData&& record);
  void addDstData(Logging::LogData&& record);
  void addMapData(Logging::LogData&& record);

private:
  Logging::LogData m_logDataMap;
  Logging::LogData m_logDataSrc;
  Logging::LogData m_logDataDst;
  Poco::Message::Priority m_priority;
};

}  // namespace Log
}  // namespace Mapping
}  // namespace Wexa
