#include "sfw/arrayproto/ZRBArrayElement.h"

namespace Wexa {
namespace Zrb {

ZRBArrayElement::ZRBArrayElement(ArrayHeader::Ptr header, uint32_t pos)
    : _header(header.isNull() ? ArrayHeader::Ptr(new ArrayHeader) : header), _pos(pos)
{
}

void ZRBArrayElement::setArrayHeader(ArrayHeader::Ptr header)
{
    _header = header.isNull() ? ArrayHeader::Ptr(new ArrayHeader) : header;
}

uint8_t ZRBArrayElement::serializeToStream(Tools::cByteStream& stream)
{
    ArrayHeader::Ptr header = getArrayHeader();
    if (header.isNull()) {
        return STREAM_NOT_INITIALIZED;
    }
    uint8_t code = header->serializeToStream(stream);
    code |= stream.storeUnsignedLong(_pos);
    return code;
}

uint8_t ZRBArrayElement::deserializeFromStream(Tools::cByteStream& stream)
{
    if (_header.isNull()) {
        return STREAM_NOT_INITIALIZED;
    }
    uint8_t code = _header->deserializeFromStream(stream);
    code |= stream.getUnsignedLong(_pos);
    return code;
}

uint32_t ZRBArrayElement::getBufferLength()
{
    ArrayHeader::Ptr header = getArrayHeader();
    return header.isNull() ? 0 : header->getBufferLength() + 4;
}

}  // namespace Zrb
}  // namespace Wexa
