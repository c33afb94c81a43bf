#ifndef SFW_UTIL_CVALUETOOLS_H
#define SFW_UTIL_CVALUETOOLS_H

// Bit and byte helpers of the vehicle-bus array protocol. A "list" bit
// counts from the top bit of the first byte; a plain bit from the lowest bit
// of the first byte. Byte indexes at or past the given size are refused:
// reads answer false and writes change nothing.

#include <cstdint>

namespace Wexa {
namespace Util {

class cValueTools {
public:
    cValueTools() = default;
    virtual ~cValueTools() = default;

    static uint32_t convert2UInt32(uint8_t* data);
    static uint16_t convert2UInt16(uint8_t* data);
    // Shifts of 32 and more give 0.
    static uint8_t getSubValue(uint32_t value, uint32_t mask, uint8_t shiftbits, uint8_t shiftdirection);
    static bool isListBitSet(uint8_t testBit, const uint8_t* source, uint8_t size);
    static bool isBitSet(uint8_t testBit, const uint8_t* source, uint8_t size);
    static bool isBitSet(uint8_t testBit, uint8_t source);
    static bool isBitSet(uint8_t testBit, uint16_t source);
    static bool isBitSet(uint8_t testBit, uint32_t source);
    static bool isInRange(int32_t value, int32_t lowerBorder, int32_t upperBorder);
    static bool isInRangeU(uint32_t value, uint32_t lowerBorder, uint32_t upperBorder);
    static bool setListBit(uint8_t bitpos, bool state, uint8_t* array, uint32_t size);
    static bool setBit(uint8_t bitpos, bool state, uint8_t* array, uint32_t size);
    static uint8_t NibblesToByte(uint8_t lowerNibble, uint8_t upperNibble);
};

}  // namespace Util
}  // namespace Wexa

#endif
