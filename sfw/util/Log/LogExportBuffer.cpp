/*
 * Appends records to a byte buffer as a 6-byte header, then the content; the footer adds nothing.
 */
#include "sfw/util/Log/LogExportBuffer.h"

namespace Logging {

void LogExportBuffer::writeHeader(const LogDataHead& head)
{
    m_exporter.insert(m_exporter.end(), head.id, head.id + 3);
    m_exporter.push_back(head.log_data_format);
    // The size goes low byte first, as LogImportBuffer reads it: 300 is written as 2C 01.
    m_exporter.push_back(static_cast<uint8_t>(head.contentSize & 0xFF));
    m_exporter.push_back(static_cast<uint8_t>(head.contentSize >> 8));
}

void LogExportBuffer::writeContent(const LogDataHead& /*head*/, const LogDataBuffer& bytes)
{
    m_exporter.insert(m_exporter.end(), bytes.begin(), bytes.end());
}

void LogExportBuffer::writeFooter(const LogDataHead& /*head*/) {}

}  // namespace Logging
