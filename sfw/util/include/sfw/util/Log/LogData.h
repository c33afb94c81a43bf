#ifndef SFW_UTIL_LOG_LOGDATA_H
#define SFW_UTIL_LOG_LOGDATA_H

// A small typed record for structured log content: a three-character tag and
// either a value of one of fourteen formats or a list of nested records. A
// tree of records is written as compact text or as bytes, and read back from
// bytes.
//
// Byte form of one record: 6 header bytes (tag, format, content size as 16
// bits little-endian) and then the content: the value, or the byte forms of
// the nested records. Integers are stored most significant byte first,
// Float and Double little-endian. A tree whose content does not fit the
// 16-bit size is refused on export (nothing is written), never cut.

#include "sfw/util/IUncopyable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Logging {

enum LogDataFormat : uint8_t {
    Undefined = 0,
    Container = 1,
    CharAsUtf8 = 2,
    ByteArray = 3,
    Bool = 4,
    UInt8 = 5,
    Int8 = 6,
    UInt16 = 7,
    Int16 = 8,
    UInt32 = 9,
    Int32 = 10,
    UInt64 = 11,
    Int64 = 12,
    Float = 13,
    Double = 14,
};

struct LogDataHead {
    char id[3] = {'-', '-', '-'};
    LogDataFormat log_data_format = Undefined;
    uint16_t contentSize = 0;
};

class LogData;
using LogDataContainer = std::vector<LogData>;
using LogDataBuffer = std::vector<uint8_t>;

class ILogExport : public Wexa::Util::IUncopyable {
public:
    virtual void writeHeader(const LogDataHead& head) = 0;
    virtual void writeContent(const LogDataHead& head, const LogDataBuffer& bytes) = 0;
    virtual void writeFooter(const LogDataHead& head) = 0;
};

class ILogImport : public Wexa::Util::IUncopyable {
public:
    virtual void readHeader(LogDataHead& head) const = 0;
    virtual void readContent(const LogDataHead& head, LogDataBuffer& bytes) const = 0;
    virtual void readFooter(const LogDataHead& head) const = 0;
    virtual void readContainer(const LogDataHead& head, LogDataContainer& records) const = 0;
};

class LogData {
public:
    enum LogDataStringCoding : uint32_t {
        logDataStringCodingUtf8 = 0,
        logDataStringCodingAscii = 1,
        logDataStringCodingWindows1250 = 2,
        logDataStringCodingWindows1251 = 3,
        logDataStringCodingWindows1252 = 4,
    };

    // The largest content the 16-bit size field can state.
    static constexpr size_t kMaxContentSize = 0xFFFF;

    // Each constructor copies the first three bytes of `id`.
    explicit LogData(const char* id);
    LogData(const char* id, LogDataContainer&& records);
    LogData(const char* id, LogData&& record);
    LogData(const char* id, bool value);
    LogData(const char* id, uint8_t value);
    LogData(const char* id, int8_t value);
    LogData(const char* id, uint16_t value);
    LogData(const char* id, int16_t value);
    LogData(const char* id, uint32_t value);
    LogData(const char* id, int32_t value);
    LogData(const char* id, uint64_t value);
    LogData(const char* id, int64_t value);
    LogData(const char* id, float value);
    LogData(const char* id, double value);
    LogData(const char* id, const std::string& text, LogDataStringCoding coding);
    LogData(const char* id, const char* text, LogDataStringCoding coding);
    explicit LogData(const ILogImport& importer);

    LogData(LogData&&) noexcept = default;
    LogData& operator=(LogData&&) noexcept = default;
    LogData(const LogData&) = delete;
    LogData& operator=(const LogData&) = delete;

    void add(LogData&& record);
    int getContentSize() const;
    // False, with nothing written, when the tree's content exceeds
    // kMaxContentSize.
    bool exportLogData(ILogExport& exporter) const;

    const LogDataHead& head() const { return m_logDataHead; }
    const LogDataContainer& records() const { return m_logDataContainer; }
    const LogDataBuffer& bytes() const { return m_logDataBuffer; }

private:
    LogData(const char* id, LogDataFormat format);
    size_t contentSize() const;
    void exportTree(ILogExport& exporter) const;

    LogDataHead m_logDataHead;
    LogDataContainer m_logDataContainer;
    LogDataBuffer m_logDataBuffer;
};

}  // namespace Logging

#endif
