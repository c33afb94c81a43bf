/*
 * Holds a byte string in a heap buffer the object owns, with a 16-bit length. Copying, the text
 * setter and the empty and null forms go through the raw setDataAndLength, where the allocation
 * happens. Moves hand the buffer over and leave the source null with length 0, so that one object
 * deletes it.
 */
#include "sfw/arrayproto/ZrbString.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstring>

namespace Wexa {
namespace Zrb {

ZrbString::ZrbString(const ZrbString& other)
{
    setContent(other);
}

ZrbString::ZrbString(ZrbString&& other) noexcept : Data(other.Data), DataLength(other.DataLength)
{
    other.Data = nullptr;
    other.DataLength = 0;
}

ZrbString& ZrbString::operator=(const ZrbString& other)
{
    if (this != &other) {
        setContent(other);
    }
    return *this;
}

ZrbString& ZrbString::operator=(ZrbString&& other) noexcept
{
    // Moving onto itself must be skipped, because release() would delete the buffer about to be
    // taken.
    if (this != &other) {
        release();
        Data = other.Data;
        DataLength = other.DataLength;
        other.Data = nullptr;
        other.DataLength = 0;
    }
    return *this;
}

ZrbString::~ZrbString()
{
    release();
}

void ZrbString::release()
{
    delete[] Data;
    Data = nullptr;
    DataLength = 0;
}

void ZrbString::setDataAndLength(const uint8_t* data, uint16_t len)
{
    if (len != 0 && data == nullptr) {
        return;
    }
    // An equal length reuses the buffer without allocating.
    if (len == DataLength) {
        if (len != 0 && data != Data) {
            std::memmove(Data, data, len);
        }
        return;
    }
    uint8_t* copy = nullptr;
    if (len != 0) {
        // Copying before release() lets data point into the old buffer, and a throwing new leaves
        // the old content intact.
        copy = new uint8_t[len];
        std::memcpy(copy, data, len);
    }
    release();
    Data = copy;
    DataLength = len;
}

void ZrbString::setDataAndLength(const std::string& utf8String, uint16_t maxLenIncludingArraySize)
{
    if (maxLenIncludingArraySize <= 1) {
        throw Poco::InvalidArgumentException("maxLenIncludingArraySize <= 1");
    }
    const uint16_t textLength = static_cast<uint16_t>(std::min<size_t>(utf8String.size(), 0xFFFF));
    const uint16_t prefix = std::min(getBytesForLen(textLength), getBytesForLen(maxLenIncludingArraySize - 1));
    // The prefix cannot say more than 32767 bytes.
    const size_t available = std::min<size_t>(maxLenIncludingArraySize - prefix, 0x7FFF);
    const size_t taken = std::min<size_t>(textLength, available);
    setDataAndLength(reinterpret_cast<const uint8_t*>(utf8String.data()), static_cast<uint16_t>(taken));
}

void ZrbString::setContent(const ZrbString& other)
{
    setDataAndLength(other.Data, other.DataLength);
}

void ZrbString::setEmptyString()
{
    setDataAndLength(nullptr, 0);
}

void ZrbString::setNullString()
{
    // A null string is one zero byte of length 1, distinct from the empty string of length 0.
    const uint8_t zero = 0;
    setDataAndLength(&zero, 1);
}

}  // namespace Zrb
}  // namespace Wexa
