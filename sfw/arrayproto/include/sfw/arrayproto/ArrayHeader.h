#ifndef SFW_ARRAYPROTO_ARRAYHEADER_H
#define SFW_ARRAYPROTO_ARRAYHEADER_H

// The header of every array message: which part of a list it concerns and how.
// Byte 0 is two half bytes (flags: 16-bit index, position transmitted,
// backward, shift; then the record address), then start element and element
// count, 16-bit (low byte first) or 8-bit.

#include "sfw/arrayproto/IZrbEntity.h"

namespace Wexa {
namespace Zrb {

class ArrayHeader : public IZrbEntity {
public:
    using Ptr = Poco::SharedPtr<ArrayHeader>;

    static constexpr uint8_t RECORD_ADDRESS_COMPLETE = 0;
    static constexpr uint8_t RECORD_ADDRESS_POS = 15;
    static constexpr uint16_t FULL_RANGE_UPDATE_ELEMENTS = 65535;
    static constexpr int ELEMENTS_BITSIZE = 8;
    static constexpr uint16_t FIRST_ZRB_POS = 0;

    class cMode : public IZrbEntity {
    public:
        ~cMode() override = default;
        uint8_t deserializeFromStream(Tools::cByteStream& stream) override;
        uint8_t serializeToStream(Tools::cByteStream& stream) override;
        uint32_t getBufferLength() override { return 1; }
        std::string toString() override;

        // Only the low 4 bits travel.
        void setRecordAddress(uint8_t recordAddress);
        void setRecordAddress(uint8_t recordAddress, uint8_t serializationRecordAddress);
        uint8_t getRecordAddress() const { return _recordAddress; }
        uint8_t getSerializationRecordAddress() const { return _serializationRecordAddress; }

        void setShift(bool value) { _isShiftBitSet = value; }
        bool isShift() const { return _isShiftBitSet; }
        void setArrayDirectionIsBackward(bool value) { _arrayDirectionIsBackward = value; }
        bool isArrayDirectionIsBackward() const { return _arrayDirectionIsBackward; }
        void setArrayPositionIsTransmitted(bool value) { _arrayPositionIsTransmitted = value; }
        bool isArrayPositionIsTransmitted() const { return _arrayPositionIsTransmitted; }
        void setIndexSize16BitForStartElements(bool value) { _indexSize16BitForStartElements = value; }
        bool isIndexSize16BitForStartElements() const { return _indexSize16BitForStartElements; }

    private:
        uint8_t _recordAddress = 0;
        uint8_t _serializationRecordAddress = 0;
        bool _indexSize16BitForStartElements = false;
        bool _arrayPositionIsTransmitted = false;
        bool _arrayDirectionIsBackward = false;
        bool _isShiftBitSet = false;
    };

    ~ArrayHeader() override = default;
    uint8_t deserializeFromStream(Tools::cByteStream& stream) override;
    uint8_t serializeToStream(Tools::cByteStream& stream) override;
    uint32_t getBufferLength() override { return _mode.isIndexSize16BitForStartElements() ? 5 : 3; }
    std::string toString() override;

    void setToFullRangeUpdate(bool is16BitsIndexSize);

    // What a changed array says happened to the list; the six request kinds
    // exclude one another, a 16-bit full-range update can hold with any.
    bool isElementChangedRequest() const;
    bool isElementsChangedBlockRequest() const;
    bool isElementInsertedRequest() const;
    bool isElementsInsertedBlockRequest() const;
    bool isElementsDeleteRangeRequest() const;
    bool isElementsDeleteBlockRequest() const;
    bool isFullRangeUpdate() const;

    uint16_t getStartElement() const { return _startElement; }
    void setStartElement(uint16_t value) { _startElement = value; }
    uint16_t getElements() const { return _elements; }
    void setElements(uint16_t value) { _elements = value; }

    uint8_t getRecordAddress() const { return _mode.getRecordAddress(); }
    void setRecordAddress(uint8_t recordAddress) { _mode.setRecordAddress(recordAddress); }
    void setRecordAddress(uint8_t recordAddress, uint8_t serializationRecordAddress)
    {
        _mode.setRecordAddress(recordAddress, serializationRecordAddress);
    }
    uint8_t getSerializationRecordAddress() const { return _mode.getSerializationRecordAddress(); }
    void setShift(bool value) { _mode.setShift(value); }
    bool isShift() const { return _mode.isShift(); }
    void setArrayDirectionIsBackward(bool value) { _mode.setArrayDirectionIsBackward(value); }
    bool isArrayDirectionIsBackward() const { return _mode.isArrayDirectionIsBackward(); }
    void setArrayPositionIsTransmitted(bool value) { _mode.setArrayPositionIsTransmitted(value); }
    bool isArrayPositionIsTransmitted() const { return _mode.isArrayPositionIsTransmitted(); }
    void setIndexSize16BitForStartElements(bool value) { _mode.setIndexSize16BitForStartElements(value); }
    bool isIndexSize16BitForStartElements() const { return _mode.isIndexSize16BitForStartElements(); }

private:
    cMode _mode;
    uint16_t _startElement = 0;
    uint16_t _elements = 0;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
