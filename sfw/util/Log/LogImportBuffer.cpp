/*
 * Reads records from a byte buffer it does not copy. Nested records get their own importer over a
 * slice of the same bytes, one level deeper, and sizes are checked before content is touched.
 */
#include "sfw/util/Log/LogImportBuffer.h"

#include <algorithm>
#include <cstring>

namespace Logging {

namespace {

constexpr size_t kHeaderSize = 6;

}  // namespace

void LogImportBuffer::readHeader(LogDataHead& head) const
{
    uint8_t raw[kHeaderSize];
    const size_t have = std::min(m_size, kHeaderSize);
    // A short buffer fills only the fields it covers; the others keep the caller's values.
    if (have > 0) {
        std::memcpy(raw, m_buffer, have);
    }
    if (have >= 3) {
        std::memcpy(head.id, raw, 3);
    } else {
        std::memcpy(head.id, raw, have);
    }
    if (have >= 4) {
        head.log_data_format = static_cast<LogDataFormat>(raw[3]);
    }
    if (have >= 6) {
        head.contentSize = static_cast<uint16_t>(raw[4] | (raw[5] << 8));
    } else if (have == 5) {
        head.contentSize = raw[4];
    }
}

bool LogImportBuffer::contentFits(const LogDataHead& head) const
{
    // The first test keeps the subtraction from wrapping below zero.
    return m_size >= kHeaderSize && head.contentSize <= m_size - kHeaderSize;
}

void LogImportBuffer::readContent(const LogDataHead& head, LogDataBuffer& bytes) const
{
    if (!contentFits(head)) {
        return;
    }
    bytes.assign(m_buffer + kHeaderSize, m_buffer + kHeaderSize + head.contentSize);
}

void LogImportBuffer::readFooter(const LogDataHead& /*head*/) const {}

void LogImportBuffer::readContainer(const LogDataHead& head, LogDataContainer& records) const
{
    if (!contentFits(head) || m_depth >= kMaxDepth) {
        return;
    }
    const uint8_t* content = m_buffer + kHeaderSize;
    size_t pos = 0;
    // With contentSize 17, records of 1 and 4 content bytes start at 0 and 7 and end at 17. Fewer
    // than 6 bytes left over are ignored.
    while (pos + kHeaderSize <= head.contentSize) {
        const size_t nestedSize = content[pos + 4] | (content[pos + 5] << 8);
        // Records read before this one stay in the list.
        if (nestedSize > head.contentSize - pos - kHeaderSize) {
            return;  // declares more than its container holds
        }
        records.emplace_back(LogImportBuffer(content + pos, kHeaderSize + nestedSize, m_depth + 1));
        pos += kHeaderSize + nestedSize;
    }
}

}  // namespace Logging
