/*
 * Reads and writes nibbles, numbers, byte blocks and length-prefixed strings at one moving
 * position in a buffer passed in by pointer, which must stay alive while the stream uses it. The
 * 32-bit integers go low byte first, whereas float and double go high byte first. Two nibbles
 * share a byte, and m_nibbleOp marks that its first half is used; string and pointer access is
 * refused until the second half follows. Results are STREAM_OK or an error code, except in
 * getBytePtr(), which returns null on error.
 */
#include "sfw/arrayproto/ByteStream.h"

#include "sfw/arrayproto/ZrbString.h"

#include <cstring>

namespace Wexa {
namespace Zrb {
namespace Tools {

cByteStream::cByteStream(uint8_t* data, uint32_t size)
    : m_data(data), m_size(size), m_isInitialized(data != nullptr && size != 0)
{
    // A null pointer or a zero size leaves the stream uninitialised, so nibble and string calls
    // answer STREAM_NOT_INITIALIZED.
    if (!m_isInitialized) {
        m_data = nullptr;
        m_size = 0;
    }
}

void cByteStream::setData(uint8_t* data, uint32_t size)
{
    m_data = data;
    m_size = data != nullptr ? size : 0;
    // Here a non-null buffer of size zero does count as initialised, so reading a nibble from it
    // reports STREAM_READ_PAST_END instead.
    m_isInitialized = data != nullptr;
    m_nibbleOp = false;
    m_currentpos = 0;
    m_lastError = STREAM_OK;
}

uint8_t cByteStream::getNibble(uint8_t& value)
{
    m_lastError = STREAM_OK;
    if (!m_isInitialized) {
        return fail(STREAM_NOT_INITIALIZED);
    }
    if (m_currentpos >= m_size) {
        return fail(STREAM_READ_PAST_END);
    }
    if (!m_nibbleOp) {
        // High half first: 0x63 yields 6, then 3. The position moves on only after the second
        // half.
        value = static_cast<uint8_t>(m_data[m_currentpos] >> 4);
        m_nibbleOp = true;
    } else {
        value = static_cast<uint8_t>(m_data[m_currentpos] & 0x0F);
        ++m_currentpos;
        m_nibbleOp = false;
    }
    return STREAM_OK;
}

uint8_t cByteStream::storeNibble(uint8_t value)
{
    m_lastError = STREAM_OK;
    if (!m_isInitialized) {
        return fail(STREAM_NOT_INITIALIZED);
    }
    if (!m_nibbleOp) {
        // Only the first half needs this check, because the second goes into the same byte.
        if (m_currentpos >= m_size) {
            return fail(STREAM_WRITE_PAST_END);
        }
        // Overwrites the whole byte, so the low half is zero when the next nibble is ORed in.
        m_data[m_currentpos] = static_cast<uint8_t>((value & 0x0F) << 4);
        m_nibbleOp = true;
    } else {
        m_data[m_currentpos] = static_cast<uint8_t>(m_data[m_currentpos] | (value & 0x0F));
        ++m_currentpos;
        m_nibbleOp = false;
    }
    return STREAM_OK;
}

uint8_t cByteStream::getSignedByte(int8_t& value)
{
    uint8_t raw = 0;
    const uint8_t code = getUnsignedByte(raw);
    if (code == STREAM_OK) {
        value = static_cast<int8_t>(raw);
    }
    return code;
}

uint8_t cByteStream::getSignedWord(int16_t& value)
{
    uint16_t raw = 0;
    const uint8_t code = getUnsignedWord(raw);
    if (code == STREAM_OK) {
        value = static_cast<int16_t>(raw);
    }
    return code;
}

uint8_t cByteStream::getUnsignedLong(uint32_t& value)
{
    if (const uint8_t code = begin(4, STREAM_READ_PAST_END)) {
        return code;
    }
    const uint8_t* at = m_data + m_currentpos;
    // Low byte first: 78 56 34 12 gives 0x12345678. Each byte is widened to unsigned before its
    // shift, as a top byte of 0x80 or more would not fit a signed int.
    value = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
            (static_cast<uint32_t>(at[3]) << 24);
    m_currentpos += 4;
    return STREAM_OK;
}

uint8_t cByteStream::getSignedLong(int32_t& value)
{
    uint32_t raw = 0;
    const uint8_t code = getUnsignedLong(raw);
    if (code == STREAM_OK) {
        value = static_cast<int32_t>(raw);
    }
    return code;
}

uint8_t cByteStream::getFloat(float& value)
{
    // A failed read leaves zero in value, whereas getUnsignedLong() leaves its argument untouched.
    value = 0.0f;
    if (const uint8_t code = begin(4, STREAM_READ_PAST_END)) {
        return code;
    }
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        // High byte first, so 3F 80 00 00 becomes 1.0. The bits are then moved with memcpy, which
        // avoids reading an integer through a float pointer.
        bits = (bits << 8) | m_data[m_currentpos++];
    }
    std::memcpy(&value, &bits, sizeof value);
    return STREAM_OK;
}

uint8_t cByteStream::getDouble(double& value)
{
    value = 0.0;
    if (const uint8_t code = begin(8, STREAM_READ_PAST_END)) {
        return code;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits = (bits << 8) | m_data[m_currentpos++];
    }
    std::memcpy(&value, &bits, sizeof value);
    return STREAM_OK;
}

uint8_t cByteStream::get6Bytes(uint8_t* value)
{
    if (const uint8_t code = begin(6, STREAM_READ_PAST_END)) {
        return code;
    }
    // Checked before the position moves, so a refused call consumes nothing.
    if (value == nullptr) {
        return fail(STREAM_NOT_INITIALIZED);
    }
    std::memcpy(value, m_data + m_currentpos, 6);
    m_currentpos += 6;
    return STREAM_OK;
}

uint8_t cByteStream::get8Bytes(uint8_t* value)
{
    if (const uint8_t code = begin(8, STREAM_READ_PAST_END)) {
        return code;
    }
    if (value == nullptr) {
        return fail(STREAM_NOT_INITIALIZED);
    }
    std::memcpy(value, m_data + m_currentpos, 8);
    m_currentpos += 8;
    return STREAM_OK;
}

// Returns a pointer into the buffer, not a copy. size is the wanted length on entry and the
// granted one on return: with 10 bytes and position 7, asking for 5 gives 3. With skip set the
// position stays put, so the same bytes can be read again.
uint8_t* cByteStream::getBytePtr(uint32_t& size, bool skip)
{
    m_lastError = STREAM_OK;
    uint8_t code = STREAM_OK;
    if (!m_isInitialized) {
        code = STREAM_NOT_INITIALIZED;
    } else if (m_currentpos >= m_size) {
        code = STREAM_READ_PAST_END;
    } else if (m_nibbleOp) {
        code = STREAM_NIBBLE_PENDING;
    }
    if (code != STREAM_OK) {
        fail(code);
        size = 0;
        return nullptr;
    }
    uint8_t* at = m_data + m_currentpos;
    if (!left(size)) {
        size = m_size - m_currentpos;
    }
    if (!skip) {
        m_currentpos += size;
    }
    return at;
}

uint8_t cByteStream::readString(uint8_t*& bytes, uint16_t& length, uint16_t maxSize)
{
    bytes = nullptr;
    length = 0;
    m_lastError = STREAM_OK;
    if (!m_isInitialized) {
        return fail(STREAM_NOT_INITIALIZED);
    }
    if (m_currentpos >= m_size) {
        return fail(STREAM_READ_PAST_END);
    }
    if (m_nibbleOp) {
        return fail(STREAM_NIBBLE_PENDING);
    }
    const uint8_t first = m_data[m_currentpos++];
    uint32_t prefix = 1;
    uint32_t count = first;
    // A set top bit marks a two-byte length of 15 bits, high part first: 0x81 0x2C is 1 * 256 + 44
    // = 300.
    if ((first & 0x80) != 0) {
        if (m_currentpos >= m_size) {
            return fail(STREAM_READ_PAST_END);
        }
        count = ((first & 0x7Fu) << 8) | m_data[m_currentpos++];
        prefix = 2;
    }
    if (!left(count)) {
        return fail(STREAM_READ_PAST_END);
    }
    // maxSize includes the prefix, so a 5-byte text needs a limit of at least 6.
    if (prefix + count > maxSize) {
        return fail(STREAM_STRING_TOO_LONG);
    }
    length = static_cast<uint16_t>(count);
    // An empty string succeeds with bytes still null.
    if (count != 0) {
        bytes = m_data + m_currentpos;
        m_currentpos += count;
    }
    return STREAM_OK;
}

uint8_t cByteStream::getString(ZrbString& value, uint16_t maxSize)
{
    uint8_t* bytes = nullptr;
    uint16_t length = 0;
    const uint8_t code = readString(bytes, length, maxSize);
    if (code == STREAM_OK) {
        value.setDataAndLength(bytes, length);
    }
    return code;
}

uint8_t cByteStream::getString(uint8_t*& value, uint16_t maxSize)
{
    uint8_t* bytes = nullptr;
    uint16_t length = 0;
    const uint8_t code = readString(bytes, length, maxSize);
    if (code != STREAM_OK) {
        return code;
    }
    // From here on the caller owns the result and must free it with delete[]. An empty string
    // gives null, any other gets a closing zero byte, and after an error value still holds what it
    // held before.
    value = nullptr;
    if (length != 0) {
        value = new uint8_t[length + 1u];
        std::memcpy(value, bytes, length);
        value[length] = 0;
    }
    return STREAM_OK;
}

uint8_t cByteStream::storeSignedByte(int8_t value)
{
    return storeUnsignedByte(static_cast<uint8_t>(value));
}

uint8_t cByteStream::storeSignedWord(int16_t value)
{
    return storeUnsignedWord(static_cast<uint16_t>(value));
}

uint8_t cByteStream::storeUnsignedLong(uint32_t value)
{
    if (const uint8_t code = begin(4, STREAM_WRITE_PAST_END)) {
        return code;
    }
    // Low byte first, the order getUnsignedLong() reads.
    for (int shift = 0; shift < 32; shift += 8) {
        m_data[m_currentpos++] = static_cast<uint8_t>(value >> shift);
    }
    return STREAM_OK;
}

uint8_t cByteStream::storeSignedLong(int32_t value)
{
    return storeUnsignedLong(static_cast<uint32_t>(value));
}

uint8_t cByteStream::storeFloat(float value)
{
    if (const uint8_t code = begin(4, STREAM_WRITE_PAST_END)) {
        return code;
    }
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // High byte first, the order getFloat() reads: 1.0 goes out as 3F 80 00 00.
    for (int shift = 24; shift >= 0; shift -= 8) {
        m_data[m_currentpos++] = static_cast<uint8_t>(bits >> shift);
    }
    return STREAM_OK;
}

uint8_t cByteStream::storeDouble(double value)
{
    if (const uint8_t code = begin(8, STREAM_WRITE_PAST_END)) {
        return code;
    }
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8) {
        m_data[m_currentpos++] = static_cast<uint8_t>(bits >> shift);
    }
    return STREAM_OK;
}

uint8_t cByteStream::storeBytePtr(const uint8_t* data, uint32_t size)
{
    if (const uint8_t code = begin(size, STREAM_WRITE_PAST_END)) {
        return code;
    }
    // Zero bytes succeed even with a null pointer, so this test has to precede the null check.
    if (size == 0) {
        return STREAM_OK;
    }
    if (data == nullptr) {
        // Nothing to copy from: refused rather than read through a null pointer.
        return fail(STREAM_NOT_INITIALIZED);
    }
    std::memcpy(m_data + m_currentpos, data, size);
    m_currentpos += size;
    return STREAM_OK;
}

uint8_t cByteStream::store6Bytes(const uint8_t* data)
{
    return storeBytePtr(data, 6);
}

uint8_t cByteStream::store8Bytes(const uint8_t* data)
{
    return storeBytePtr(data, 8);
}

uint8_t cByteStream::storeString(const ZrbString& value)
{
    // 0x7FFF is the longest length the 15-bit prefix can carry.
    return storeString(value.getData(), value.getDataLength(), 0x7FFF);
}

uint8_t cByteStream::storeString(const uint8_t* data, uint16_t len, uint16_t maxLen)
{
    m_lastError = STREAM_OK;
    if (!m_isInitialized) {
        return fail(STREAM_NOT_INITIALIZED);
    }
    // maxLen counts the text alone, while readString() counts the prefix as well: 10 bytes stored
    // under a limit of 10 need a limit of 11 to be read back.
    if (len > maxLen || len > 0x7FFF) {
        return fail(STREAM_STRING_TOO_LONG);
    }
    // Nothing is written until the checks have passed, so a refused string leaves buffer and
    // position as they were.
    const uint32_t prefix = ZrbString::getBytesForLen(len);
    if (!left(prefix + len)) {
        return fail(STREAM_WRITE_PAST_END);
    }
    if (m_nibbleOp) {
        return fail(STREAM_NIBBLE_PENDING);
    }
    if (len != 0 && data == nullptr) {
        return fail(STREAM_NOT_INITIALIZED);
    }
    // The one-byte form is only valid below 0x80, because the reader takes the top bit as the mark
    // of a two-byte length. A length of 300 goes out as 0x81 0x2C.
    if (prefix == 1) {
        m_data[m_currentpos++] = static_cast<uint8_t>(len);
    } else {
        m_data[m_currentpos++] = static_cast<uint8_t>(0x80 | (len >> 8));
        m_data[m_currentpos++] = static_cast<uint8_t>(len);
    }
    if (len != 0) {
        std::memcpy(m_data + m_currentpos, data, len);
        m_currentpos += len;
    }
    return STREAM_OK;
}

}  // namespace Tools
}  // namespace Zrb
}  // namespace Wexa
