#ifndef SFW_UTIL_LOG_LOGIMPORTBUFFER_H
#define SFW_UTIL_LOG_LOGIMPORTBUFFER_H

#include "sfw/util/Log/LogData.h"

#include <cstddef>
#include <cstdint>

namespace Logging {

// Reads the byte form back. Malformed input never makes it read outside the
// buffer: a record whose declared content runs past the end keeps its header
// and gets no content, a container stops at the first nested record that
// does not fit, and nesting deeper than kMaxDepth is read as empty.
class LogImportBuffer : public ILogImport {
public:
    static constexpr unsigned kMaxDepth = 64;

    LogImportBuffer(const uint8_t* buffer, size_t size) : m_buffer(buffer), m_size(size), m_depth(0) {}
    explicit LogImportBuffer(const LogDataBuffer& buffer) : LogImportBuffer(buffer.data(), buffer.size()) {}

    void readHeader(LogDataHead& head) const override;
    void readContent(const LogDataHead& head, LogDataBuffer& bytes) const override;
    void readFooter(const LogDataHead& head) const override;
    void readContainer(const LogDataHead& head, LogDataContainer& records) const override;

private:
    LogImportBuffer(const uint8_t* buffer, size_t size, unsigned depth) : m_buffer(buffer), m_size(size), m_depth(depth) {}
    bool contentFits(const LogDataHead& head) const;

    const uint8_t* m_buffer;
    size_t m_size;
    unsigned m_depth;
};

}  // namespace Logging

#endif
