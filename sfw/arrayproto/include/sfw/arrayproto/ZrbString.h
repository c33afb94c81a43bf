#ifndef SFW_ARRAYPROTO_ZRBSTRING_H
#define SFW_ARRAYPROTO_ZRBSTRING_H

// A string value of the ZRB protocol: bytes, not text (no terminating zero,
// the length counts bytes). `getData` is null exactly when the length is 0.

#include <cstdint>
#include <string>

namespace Wexa {
namespace Zrb {

class ZrbString {
public:
    ZrbString() = default;
    ZrbString(const ZrbString& other);
    ZrbString(ZrbString&& other) noexcept;
    ZrbString& operator=(const ZrbString& other);
    ZrbString& operator=(ZrbString&& other) noexcept;
    virtual ~ZrbString();

    const uint8_t* getData() const { return Data; }
    uint16_t getDataLength() const { return DataLength; }

    // A null `data` with a non-zero `len` is refused; the string stays.
    void setDataAndLength(const uint8_t* data, uint16_t len);
    // The text's first bytes that fit `maxLenIncludingArraySize` together
    // with their length prefix (cut byte-wise). Throws
    // Poco::InvalidArgumentException for a maximum below 2.
    void setDataAndLength(const std::string& utf8String, uint16_t maxLenIncludingArraySize);
    void setContent(const ZrbString& other);
    void setEmptyString();
    // One zero byte: the protocol's null string, unlike the empty one.
    void setNullString();

    static uint16_t getBytesForLen(uint16_t stringLength) { return stringLength <= 127 ? 1 : 2; }

private:
    void release();

    uint8_t* Data = nullptr;
    uint16_t DataLength = 0;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
