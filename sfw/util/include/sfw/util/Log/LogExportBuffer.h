#ifndef SFW_UTIL_LOG_LOGEXPORTBUFFER_H
#define SFW_UTIL_LOG_LOGEXPORTBUFFER_H

#include "sfw/util/Log/LogData.h"

namespace Logging {

// Appends the byte form of records to a buffer.
class LogExportBuffer : public ILogExport {
public:
    explicit LogExportBuffer(LogDataBuffer& exporter) : m_exporter(exporter) {}

    // False, the buffer unchanged, for a tree too large for its size fields.
    bool getLogData(const LogData& record) { return record.exportLogData(*this); }

    void writeHeader(const LogDataHead& head) override;
    void writeContent(const LogDataHead& head, const LogDataBuffer& bytes) override;
    void writeFooter(const LogDataHead& head) override;

private:
    LogDataBuffer& m_exporter;
};

}  // namespace Logging

#endif
