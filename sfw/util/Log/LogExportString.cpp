/*
 * Writes records as text in braces: the id, the size in brackets if wanted, then a colon and the
 * value. Nested records land between the braces of their container, as in {abc{def:1}}, because
 * LogData calls the footer after them. Integers are decoded from big-endian bytes and floating
 * point from little-endian, matching LogData's encoding.
 */
#include "sfw/util/Log/LogExportString.h"

#include <cstring>
#include <type_traits>

namespace Logging {

namespace {

// Every byte shifts the value left by 8, so with more bytes than the width
// the last ones decide; fewer bytes than the width give 0.
template <class T>
T integerOf(const LogDataBuffer& bytes)
{
    if (bytes.size() < sizeof(T)) {
        return 0;
    }
    using U = typename std::make_unsigned<T>::type;
    U value = 0;
    for (uint8_t byte : bytes) {
        // For uint16_t, 01 02 gives 258; a third byte 03 pushes the 01 out and leaves 0x0203, or
        // 515.
        value = static_cast<U>((static_cast<uint64_t>(value) << 8) | byte);
    }
    return static_cast<T>(value);
}

template <class F>
F floatOf(const LogDataBuffer& bytes)
{
    using U = typename std::conditional<sizeof(F) == 4, uint32_t, uint64_t>::type;
    // Too few bytes give 0; bytes beyond the width are ignored.
    if (bytes.size() < sizeof(U)) {
        return 0;
    }
    U bits = 0;
    for (size_t i = 0; i < sizeof(U); ++i) {
        bits |= static_cast<U>(bytes[i]) << (8 * i);
    }
    F value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

}  // namespace

void LogExportString::writeHeader(const LogDataHead& head)
{
    m_exporter << '{';
    m_exporter.write(head.id, 3);
    if (m_withSize) {
        m_exporter << '[' << head.contentSize << ']';
    }
}

void LogExportString::writeContent(const LogDataHead& head, const LogDataBuffer& bytes)
{
    // Empty content prints no colon, and the cases below can rely on bytes[0].
    if (bytes.empty()) {
        return;
    }
    m_exporter << ':';
    switch (head.log_data_format) {
    case Bool: m_exporter << (bytes[0] != 0 ? 1 : 0); break;
    case UInt8: m_exporter << static_cast<int>(bytes[0]); break;
    // Through int8_t first, so FF prints as -1; the int makes the stream print a number, not a
    // character.
    case Int8: m_exporter << static_cast<int>(static_cast<int8_t>(bytes[0])); break;
    case UInt16: m_exporter << integerOf<uint16_t>(bytes); break;
    case Int16: m_exporter << integerOf<int16_t>(bytes); break;
    case UInt32: m_exporter << integerOf<uint32_t>(bytes); break;
    case Int32: m_exporter << integerOf<int32_t>(bytes); break;
    case UInt64: m_exporter << integerOf<uint64_t>(bytes); break;
    case Int64: m_exporter << integerOf<int64_t>(bytes); break;
    case Float:
        m_exporter.precision(7);
        m_exporter << floatOf<float>(bytes);
        break;
    case Double:
        m_exporter.precision(15);
        m_exporter << floatOf<double>(bytes);
        break;
    // Text is written by length, so a zero byte does not end it.
    default:
        m_exporter.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        break;
    }
}

void LogExportString::writeFooter(const LogDataHead& /*head*/)
{
    m_exporter << '}';
}

}  // namespace Logging
