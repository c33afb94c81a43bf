/*
 * Packs and unpacks an array header: one mode byte, then the start element and the element count,
 * both 8 or both 16 bits wide. The mode goes first because one of its flags fixes that width.
 * Status codes are combined with OR, which relies on STREAM_OK being zero. The request tests
 * classify a header by its shift, direction and position flags, its record address and its count.
 */
#include "sfw/arrayproto/ArrayHeader.h"

#include <Poco/Format.h>

namespace Wexa {
namespace Zrb {

namespace {
constexpr uint8_t MODE_SHIFT_BIT = 0x1;
constexpr uint8_t MODE_BACKWARD_BIT = 0x2;
constexpr uint8_t MODE_POSITION_BIT = 0x4;
constexpr uint8_t MODE_INDEX16_BIT = 0x8;
}  // namespace

void ArrayHeader::cMode::setRecordAddress(uint8_t recordAddress)
{
    setRecordAddress(recordAddress, recordAddress);
}

void ArrayHeader::cMode::setRecordAddress(uint8_t recordAddress, uint8_t serializationRecordAddress)
{
    // The address travels in one nibble, so only the low four bits are kept: 0x1F becomes 0x0F.
    _recordAddress = static_cast<uint8_t>(recordAddress & 0x0F);
    _serializationRecordAddress = static_cast<uint8_t>(serializationRecordAddress & 0x0F);
}

uint8_t ArrayHeader::cMode::serializeToStream(Tools::cByteStream& stream)
{
    uint8_t flags = 0;
    flags |= _isShiftBitSet ? MODE_SHIFT_BIT : 0;
    flags |= _arrayDirectionIsBackward ? MODE_BACKWARD_BIT : 0;
    flags |= _arrayPositionIsTransmitted ? MODE_POSITION_BIT : 0;
    flags |= _indexSize16BitForStartElements ? MODE_INDEX16_BIT : 0;
    // The first nibble lands in the high half of the byte. Backward plus position gives flags 0x6,
    // and with record address 3 the byte is 0x63.
    uint8_t code = stream.storeNibble(flags);
    code |= stream.storeNibble(_recordAddress);
    return code;
}

uint8_t ArrayHeader::cMode::deserializeFromStream(Tools::cByteStream& stream)
{
    uint8_t flags = 0;
    uint8_t code = stream.getNibble(flags);
    if (code == STREAM_OK) {
        _isShiftBitSet = (flags & MODE_SHIFT_BIT) != 0;
        _arrayDirectionIsBackward = (flags & MODE_BACKWARD_BIT) != 0;
        _arrayPositionIsTransmitted = (flags & MODE_POSITION_BIT) != 0;
        _indexSize16BitForStartElements = (flags & MODE_INDEX16_BIT) != 0;
    }
    // Read even if the flags failed; each half updates its fields only when its own read
    // succeeded.
    uint8_t recordAddress = 0;
    const uint8_t second = stream.getNibble(recordAddress);
    if (second == STREAM_OK) {
        _recordAddress = recordAddress;
        _serializationRecordAddress = recordAddress;
    }
    return static_cast<uint8_t>(code | second);
}

std::string ArrayHeader::cMode::toString()
{
    return Poco::format("ArrayHeader::cMode: shift=%b, direction=%b, posAvailable=%b, recordAddress=%?d", _isShiftBitSet,
                        _arrayDirectionIsBackward, _arrayPositionIsTransmitted, _recordAddress);
}

uint8_t ArrayHeader::serializeToStream(Tools::cByteStream& stream)
{
    uint8_t code = _mode.serializeToStream(stream);
    if (_mode.isIndexSize16BitForStartElements()) {
        code |= stream.storeUnsignedWord(_startElement);
        code |= stream.storeUnsignedWord(_elements);
    } else {
        // In the narrow form both values must be at most 255, since the cast keeps just the low
        // byte.
        code |= stream.storeUnsignedByte(static_cast<uint8_t>(_startElement));
        code |= stream.storeUnsignedByte(static_cast<uint8_t>(_elements));
    }
    return code;
}

uint8_t ArrayHeader::deserializeFromStream(Tools::cByteStream& stream)
{
    if (const uint8_t code = _mode.deserializeFromStream(stream)) {
        return code;
    }
    if (_mode.isIndexSize16BitForStartElements()) {
        uint8_t code = stream.getUnsignedWord(_startElement);
        code |= stream.getUnsignedWord(_elements);
        return code;
    }
    uint8_t start = 0;
    uint8_t elements = 0;
    uint8_t code = stream.getUnsignedByte(start);
    code |= stream.getUnsignedByte(elements);
    _startElement = start;
    _elements = elements;
    return code;
}

std::string ArrayHeader::toString()
{
    return Poco::format("ArrayHeader: start=%?d, elements=%?d, mode=%s", _startElement, _elements, _mode.toString());
}

void ArrayHeader::setToFullRangeUpdate(bool is16BitsIndexSize)
{
    _mode.setArrayPositionIsTransmitted(false);
    _mode.setArrayDirectionIsBackward(false);
    _mode.setShift(false);
    _mode.setRecordAddress(RECORD_ADDRESS_COMPLETE, RECORD_ADDRESS_COMPLETE);
    _mode.setIndexSize16BitForStartElements(is16BitsIndexSize);
    _startElement = 0;
    // The count is a marker, not a real number of elements, and has to fit the chosen width.
    // isFullRangeUpdate() tests for the same values.
    _elements = is16BitsIndexSize ? FULL_RANGE_UPDATE_ELEMENTS : 0xFF;
}

bool ArrayHeader::isElementChangedRequest() const
{
    // Direction plays no part here, unlike in the block form below. At most one of the six request
    // tests holds for a header, as shift, direction and position keep them apart; no shift, no
    // position and five elements matches none of them.
    return !isShift() && !isArrayPositionIsTransmitted() && getRecordAddress() != RECORD_ADDRESS_POS && _elements == 1;
}

bool ArrayHeader::isElementsChangedBlockRequest() const
{
    return !isShift() && !isArrayDirectionIsBackward() && isArrayPositionIsTransmitted() &&
           getRecordAddress() != RECORD_ADDRESS_POS;
}

bool ArrayHeader::isElementInsertedRequest() const
{
    // With shift set, forward means insert and backward means delete. A transmitted position
    // selects the block form, which expects RECORD_ADDRESS_POS in place of
    // RECORD_ADDRESS_COMPLETE.
    return isShift() && !isArrayDirectionIsBackward() && !isArrayPositionIsTransmitted() &&
           getRecordAddress() == RECORD_ADDRESS_COMPLETE && _elements == 1;
}

bool ArrayHeader::isElementsInsertedBlockRequest() const
{
    return isShift() && !isArrayDirectionIsBackward() && isArrayPositionIsTransmitted() &&
           getRecordAddress() == RECORD_ADDRESS_POS;
}

bool ArrayHeader::isElementsDeleteRangeRequest() const
{
    // Unlike the single insert, this leaves the count open, so one request can cover a range.
    return isShift() && isArrayDirectionIsBackward() && !isArrayPositionIsTransmitted() &&
           getRecordAddress() == RECORD_ADDRESS_COMPLETE;
}

bool ArrayHeader::isElementsDeleteBlockRequest() const
{
    return isShift() && isArrayDirectionIsBackward() && isArrayPositionIsTransmitted() &&
           getRecordAddress() == RECORD_ADDRESS_POS;
}

bool ArrayHeader::isFullRangeUpdate() const
{
    // In the 16-bit form the count alone decides. In the 8-bit form 0xFF is the marker only with
    // start 0 and neither shift nor position, so 255 elements from start 10 are not a full update.
    if (isIndexSize16BitForStartElements()) {
        return _elements == FULL_RANGE_UPDATE_ELEMENTS;
    }
    return !isShift() && !isArrayPositionIsTransmitted() && _startElement == 0 && _elements == 0xFF;
}

}  // namespace Zrb
}  // namespace Wexa
