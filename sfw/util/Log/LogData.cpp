/*
 * Holds one log record, either a value as bytes or a list of nested records, and passes it to
 * exporters and from importers. Constructors encode their value at once: integers big-endian,
 * floating point little-endian, text as UTF-8. Export checks the size of the whole tree before it
 * writes anything, then goes through it depth first. Import reads the header first, because the
 * format in it decides whether content or nested records follow.
 */
#include "sfw/util/Log/LogData.h"

#include <Poco/ASCIIEncoding.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1250Encoding.h>
#include <Poco/Windows1251Encoding.h>
#include <Poco/Windows1252Encoding.h>

#include <cstring>

namespace Logging {

namespace {

template <class U>
LogDataBuffer bigEndian(U value)
{
    LogDataBuffer bytes(sizeof(U));
    for (size_t i = 0; i < sizeof(U); ++i) {
        // i counts from the lowest byte, which goes last: 0x1234 as uint16_t is stored as 12 34.
        bytes[sizeof(U) - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return bytes;
}

template <class F>
LogDataBuffer littleEndianFloat(F value)
{
    static_assert(sizeof(F) == 4 || sizeof(F) == 8, "IEEE-754 single or double");
    using U = typename std::conditional<sizeof(F) == 4, uint32_t, uint64_t>::type;
    U bits = 0;
    // memcpy takes the bit pattern unchanged, and the shifts below give the same order on any
    // host: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof(bits));
    LogDataBuffer bytes(sizeof(U));
    for (size_t i = 0; i < sizeof(U); ++i) {
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return bytes;
}

std::string toUtf8(const std::string& text, LogData::LogDataStringCoding coding)
{
    Poco::UTF8Encoding utf8;
    std::string out;
    auto convert = [&](Poco::TextEncoding& from) {
        // A '?' takes the place of a character that cannot be converted.
        Poco::TextConverter converter(from, utf8, '?');
        converter.convert(text, out);
    };
    switch (coding) {
    case LogData::logDataStringCodingAscii: {
        Poco::ASCIIEncoding ascii;
        convert(ascii);
        return out;
    }
    case LogData::logDataStringCodingWindows1250: {
        Poco::Windows1250Encoding cp1250;
        convert(cp1250);
        return out;
    }
    case LogData::logDataStringCodingWindows1251: {
        Poco::Windows1251Encoding cp1251;
        convert(cp1251);
        return out;
    }
    case LogData::logDataStringCodingWindows1252: {
        Poco::Windows1252Encoding cp1252;
        convert(cp1252);
        return out;
    }
    case LogData::logDataStringCodingUtf8:
    // An unknown coding is treated like UTF-8: the text passes through unchanged and unchecked.
    default:
        return text;
    }
}

}  // namespace

LogData::LogData(const char* id, LogDataFormat format)
{
    // Copies a fixed number of bytes without looking for a terminator, so `id` must point to at
    // least that many.
    std::memcpy(m_logDataHead.id, id, sizeof(m_logDataHead.id));
    m_logDataHead.log_data_format = format;
}

LogData::LogData(const char* id) : LogData(id, Container) {}

LogData::LogData(const char* id, LogDataContainer&& records) : LogData(id, Container)
{
    m_logDataContainer = std::move(records);
}

LogData::LogData(const char* id, LogData&& record) : LogData(id, Container)
{
    m_logDataContainer.push_back(std::move(record));
}

LogData::LogData(const char* id, bool value) : LogData(id, Bool)
{
    m_logDataBuffer = {static_cast<uint8_t>(value ? 1 : 0)};
}

LogData::LogData(const char* id, uint8_t value) : LogData(id, UInt8)
{
    m_logDataBuffer = {value};
}

LogData::LogData(const char* id, int8_t value) : LogData(id, Int8)
{
    m_logDataBuffer = {static_cast<uint8_t>(value)};
}

LogData::LogData(const char* id, uint16_t value) : LogData(id, UInt16) { m_logDataBuffer = bigEndian(value); }
// Signed values go through the unsigned type of the same width, so the shifts work on the plain
// bit pattern: -2 is stored as FF FE.
LogData::LogData(const char* id, int16_t value) : LogData(id, Int16) { m_logDataBuffer = bigEndian(static_cast<uint16_t>(value)); }
LogData::LogData(const char* id, uint32_t value) : LogData(id, UInt32) { m_logDataBuffer = bigEndian(value); }
LogData::LogData(const char* id, int32_t value) : LogData(id, Int32) { m_logDataBuffer = bigEndian(static_cast<uint32_t>(value)); }
LogData::LogData(const char* id, uint64_t value) : LogData(id, UInt64) { m_logDataBuffer = bigEndian(value); }
LogData::LogData(const char* id, int64_t value) : LogData(id, Int64) { m_logDataBuffer = bigEndian(static_cast<uint64_t>(value)); }
LogData::LogData(const char* id, float value) : LogData(id, Float) { m_logDataBuffer = littleEndianFloat(value); }
LogData::LogData(const char* id, double value) : LogData(id, Double) { m_logDataBuffer = littleEndianFloat(value); }

LogData::LogData(const char* id, const std::string& text, LogDataStringCoding coding) : LogData(id, CharAsUtf8)
{
    const std::string utf8 = toUtf8(text, coding);
    // The bytes are stored without a terminator; the length of the buffer is the length of the
    // text.
    m_logDataBuffer.assign(utf8.begin(), utf8.end());
}

// A null text becomes an empty one, because a std::string must not be built from null.
LogData::LogData(const char* id, const char* text, LogDataStringCoding coding)
    : LogData(id, std::string(text != nullptr ? text : ""), coding)
{
}

// LogImportBuffer builds each nested record through this same constructor, so a whole tree is read
// by recursion.
LogData::LogData(const ILogImport& importer)
{
    importer.readHeader(m_logDataHead);
    if (m_logDataHead.log_data_format == Container) {
        importer.readContainer(m_logDataHead, m_logDataContainer);
    } else {
        importer.readContent(m_logDataHead, m_logDataBuffer);
    }
    importer.readFooter(m_logDataHead);
}

// Added records count only when the format is Container; for other formats, sizing and export look
// at the byte buffer alone.
void LogData::add(LogData&& record)
{
    m_logDataContainer.push_back(std::move(record));
}

size_t LogData::contentSize() const
{
    if (m_logDataHead.log_data_format != Container) {
        return m_logDataBuffer.size();
    }
    size_t sum = 0;
    for (const LogData& record : m_logDataContainer) {
        // Each nested record adds its 6 header bytes; the record's own header is not counted. A
        // container with a uint8_t and a uint32_t has (6 + 1) + (6 + 4) = 17.
        sum += 6 + record.contentSize();
    }
    return sum;
}

int LogData::getContentSize() const
{
    const size_t size = contentSize();
    // Caps the result at INT32_MAX, since a larger size_t would not fit the int.
    return size > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(size);
}

bool LogData::exportLogData(ILogExport& exporter) const
{
    // Every nested record is smaller than the tree, so checking the tree
    // checks them all.
    if (contentSize() > kMaxContentSize) {
        // Refused before the first write, so the exporter has received nothing when this returns
        // false.
        return false;
    }
    exportTree(exporter);
    return true;
}

// Writes this record and, between its header and footer, the nested ones in their order. It does
// no size check of its own, so it has to be reached through exportLogData.
void LogData::exportTree(ILogExport& exporter) const
{
    LogDataHead head;
    std::memcpy(head.id, m_logDataHead.id, sizeof(head.id));
    head.log_data_format = m_logDataHead.log_data_format;
    // Worked out from the tree as it is now, not from the stored head, which add does not update.
    head.contentSize = static_cast<uint16_t>(contentSize());
    exporter.writeHeader(head);
    if (head.log_data_format == Container) {
        for (const LogData& record : m_logDataContainer) {
            record.exportTree(exporter);
        }
    } else {
        exporter.writeContent(head, m_logDataBuffer);
    }
    exporter.writeFooter(head);
}

}  // namespace Logging
