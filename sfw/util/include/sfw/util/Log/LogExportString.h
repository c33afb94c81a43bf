#ifndef SFW_UTIL_LOG_LOGEXPORTSTRING_H
#define SFW_UTIL_LOG_LOGEXPORTSTRING_H

#include "sfw/util/Log/LogData.h"

#include <ostream>

namespace Logging {

// Writes records in bracket notation: {TAG:value}, a container as {TAG and
// its nested records and }, with "[size]" after the tag when withSize is set.
class LogExportString : public ILogExport {
public:
    LogExportString(std::ostream& exporter, bool withSize) : m_exporter(exporter), m_withSize(withSize) {}

    bool getLogData(const LogData& record) { return record.exportLogData(*this); }

    void writeHeader(const LogDataHead& head) override;
    void writeContent(const LogDataHead& head, const LogDataBuffer& bytes) override;
    void writeFooter(const LogDataHead& head) override;

private:
    std::ostream& m_exporter;
    bool m_withSize;
};

}  // namespace Logging

#endif
