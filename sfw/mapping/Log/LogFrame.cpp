#include "sfw/mapping/LogFrame.h"

#include "sfw/util/Log/LogExportString.h"
#include "sfw/util/Logging.h"

#include <sstream>
#include <utility>

namespace Wexa {
namespace Mapping {
namespace Log {

LogFrame::LogFrame(Poco::Message::Priority priority)
    : m_logDataMap("Map"), m_logDataSrc("Src"), m_logDataDst("Dst"), m_priority(priority)
{
}

LogFrame::~LogFrame()
{
  try {
    if (!Logging::Log::IsLogLevelActive(m_priority)) {
      return;
    }
    if (m_logDataSrc.getContentSize() > 0) {
      m_logDataMap.add(std::move(m_logDataSrc));
    }
    m_logDataMap.add(std::move(m_logDataDst));
    std::ostringstream text;
    Logging::LogExportString exporter(text, false);
    if (!exporter.getLogData(m_logDataMap)) {
      return;  // too large for one record: nothing rather than half a frame
    }
    Logging::LogStream(Logging::Log::Logger(), m_priority) << text.str() << std::endl;
  } catch (...) {
    // A destructor that logs must not throw.
  }
}

void LogFrame::addSrcData(Logging::LogData&& record) { m_logDataSrc.add(std::move(record)); }
void LogFrame::addDstData(Logging::LogData&& record) { m_logDataDst.add(std::move(record)); }
void LogFrame::addMapData(Logging::LogData&& record) { m_logDataMap.add(std::move(record)); }

}  // namespace Log
}  // namespace Mapping
}  // namespace Wexa
