#include "sfw/util/cValueTools.h"

#include <cstring>

namespace Wexa {
namespace Util {

uint32_t cValueTools::convert2UInt32(uint8_t* data)
{
    uint32_t value = 0;
    std::memcpy(&value, data, sizeof(value));
    return value;
}

uint16_t cValueTools::convert2UInt16(uint8_t* data)
{
    uint16_t value = 0;
    std::memcpy(&value, data, sizeof(value));
    return value;
}

uint8_t cValueTools::getSubValue(uint32_t value, uint32_t mask, uint8_t shiftbits, uint8_t shiftdirection)
{
    const uint32_t masked = value & mask;
    if (shiftbits >= 32) {
        return 0;
    }
    return static_cast<uint8_t>(shiftdirection != 0 ? masked >> shiftbits : masked << shiftbits);
}

bool cValueTools::isListBitSet(uint8_t testBit, const uint8_t* source, uint8_t size)
{
    if (testBit / 8 >= size) {
        return false;
    }
    return (source[testBit / 8] & (0x80u >> (testBit % 8))) != 0;
}

bool cValueTools::isBitSet(uint8_t testBit, const uint8_t* source, uint8_t size)
{
    if (testBit / 8 >= size) {
        return false;
    }
    return (source[testBit / 8] & (1u << (testBit % 8))) != 0;
}

bool cValueTools::isBitSet(uint8_t testBit, uint8_t source)
{
    return testBit < 8 && (source & (1u << testBit)) != 0;
}

bool cValueTools::isBitSet(uint8_t testBit, uint16_t source)
{
    return testBit < 16 && (source & (1u << testBit)) != 0;
}

bool cValueTools::isBitSet(uint8_t testBit, uint32_t source)
{
    return testBit < 32 && (source & (1u << testBit)) != 0;
}

bool cValueTools::isInRange(int32_t value, int32_t lowerBorder, int32_t upperBorder)
{
    return lowerBorder <= value && value <= upperBorder;
}

bool cValueTools::isInRangeU(uint32_t value, uint32_t lowerBorder, uint32_t upperBorder)
{
    return lowerBorder <= value && value <= upperBorder;
}

bool cValueTools::setListBit(uint8_t bitpos, bool state, uint8_t* array, uint32_t size)
{
    if (bitpos / 8u >= size) {
        return false;
    }
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (bitpos % 8));
    array[bitpos / 8] = static_cast<uint8_t>(state ? array[bitpos / 8] | bit : array[bitpos / 8] & ~bit);
    return true;
}

bool cValueTools::setBit(uint8_t bitpos, bool state, uint8_t* array, uint32_t size)
{
    if (bitpos / 8u >= size) {
        return false;
    }
    const uint8_t bit = static_cast<uint8_t>(1u << (bitpos % 8));
    array[bitpos / 8] = static_cast<uint8_t>(state ? array[bitpos / 8] | bit : array[bitpos / 8] & ~bit);
    return true;
}

uint8_t cValueTools::NibblesToByte(uint8_t lowerNibble, uint8_t upperNibble)
{
    return static_cast<uint8_t>((upperNibble << 4) | (lowerNibble & 0x0F));
}

}  // namespace Util
}  // namespace Wexa
