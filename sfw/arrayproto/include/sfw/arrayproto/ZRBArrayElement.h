#ifndef SFW_ARRAYPROTO_ZRBARRAYELEMENT_H
#define SFW_ARRAYPROTO_ZRBARRAYELEMENT_H

// One record of a ZRB array, with the position id the function unit gave it
// and the (shared) header of the array it belongs to. Concrete record types
// derive from it; the base writes the header and the position (4 bytes, low
// byte first).

#include "sfw/arrayproto/ArrayHeader.h"

namespace Wexa {
namespace Zrb {

class ZRBArrayElement : public IZrbEntity {
public:
    using Ptr = Poco::SharedPtr<ZRBArrayElement>;

    enum : uint16_t {
        RECORD_ADDRESS_EQUAL = 0xFF01,
        RECORD_ADDRESS_NOT_EQUAL = 0xFF02,
    };

    // A null header is replaced by a default one: every element has a header.
    ZRBArrayElement(ArrayHeader::Ptr header, uint32_t pos);
    ~ZRBArrayElement() override = default;

    // Without a header (a type whose getArrayHeader answers null) nothing is
    // written or read and the code is STREAM_NOT_INITIALIZED.
    uint8_t deserializeFromStream(Tools::cByteStream& stream) override;
    uint8_t serializeToStream(Tools::cByteStream& stream) override;
    uint32_t getBufferLength() override;

    virtual void setPos(uint32_t pos) { _pos = pos; }
    virtual uint32_t getPos() const { return _pos; }
    // A null header is replaced by a default one, as in the constructor.
    virtual void setArrayHeader(ArrayHeader::Ptr header);
    virtual ArrayHeader::Ptr getArrayHeader() const { return _header; }
    virtual bool merge(ZRBArrayElement::Ptr other) = 0;
    virtual uint16_t compareToRecordAddress(const ZRBArrayElement::Ptr& other) = 0;

private:
    ArrayHeader::Ptr _header;
    uint32_t _pos;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
