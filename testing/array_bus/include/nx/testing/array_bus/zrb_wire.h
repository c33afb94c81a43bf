#ifndef NX_TESTING_ARRAY_BUS_ZRB_WIRE_H
#define NX_TESTING_ARRAY_BUS_ZRB_WIRE_H

// How the tests' array messages travel as bytes, through the byte stream:
//
//   get-array      asg, transaction id, header
//   set-get-array  asg, transaction id, header, records
//   status array   asg, transaction id, flags (bit 0: broadcast),
//                  whole-list size (16 bit), header, records
//   changed array  header, records
//
// Records are text records (each with its header and position) up to the end
// of the message. A decoder answers null for bytes it cannot read whole.

#include "nx/testing/array_bus/test_messages.h"

#include <cstdint>
#include <vector>

namespace zrb_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t recordsLength(const ZRBArrayData::Ptr& data)
{
    return data.isNull() ? 0 : ZRBArrayData::Ptr(data)->getBufferLength();
}

inline uint8_t writeRecords(Tools::cByteStream& stream, const ZRBArrayData::Ptr& dataArg)
{
    ZRBArrayData::Ptr data = dataArg;
    uint8_t code = STREAM_OK;
    if (data.isNull()) {
        return code;
    }
    for (auto it = data->getIterator(); it != data->getIteratorEnd(); ++it) {
        code |= ZRBArrayElement::Ptr(*it)->serializeToStream(stream);
    }
    return code;
}

// Reads records up to the end; false when one is cut or unreadable.
inline bool readRecords(Tools::cByteStream& stream, const ArrayHeader::Ptr& header, const ZRBArrayData::Ptr& dataArg)
{
    ZRBArrayData::Ptr data = dataArg;
    while (stream.getPosition() < stream.getSize()) {
        Poco::SharedPtr<TextElement> record(new TextElement(new ArrayHeader, 0, 0, ""));
        if (record->deserializeFromStream(stream) != STREAM_OK) {
            return false;
        }
        record->setArrayHeader(header);
        if (!data->add(record)) {
            return false;
        }
    }
    return true;
}

inline Bytes encodeGet(const IZRBGetArray::Ptr& requestArg)
{
    IZRBGetArray::Ptr request = requestArg;
    ArrayHeader::Ptr header = request->getArrayHeader();
    Bytes bytes(2 + header->getBufferLength());
    Tools::cByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream.storeUnsignedByte(request->getAsgId());
    stream.storeUnsignedByte(request->getTransactionId());
    header->serializeToStream(stream);
    return bytes;
}

inline Bytes encodeSetGet(const IZRBSetGetArray::Ptr& requestArg)
{
    IZRBSetGetArray::Ptr request = requestArg;
    ArrayHeader::Ptr header = request->getArrayHeader();
    Bytes bytes(2 + header->getBufferLength() + recordsLength(request->getArrayData()));
    Tools::cByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream.storeUnsignedByte(request->getAsgId());
    stream.storeUnsignedByte(request->getTransactionId());
    header->serializeToStream(stream);
    writeRecords(stream, request->getArrayData());
    return bytes;
}

inline Bytes encodeStatus(const IZRBStatusArray::Ptr& statusArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    ArrayHeader::Ptr header = status->getArrayHeader();
    Bytes bytes(5 + header->getBufferLength() + recordsLength(status->getArrayData()));
    Tools::cByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream.storeUnsignedByte(status->getAsgId());
    stream.storeUnsignedByte(status->getTransactionId());
    stream.storeUnsignedByte(status->isBroadcast() ? 1 : 0);
    stream.storeUnsignedWord(static_cast<uint16_t>(status->getNumberOfElements()));
    header->serializeToStream(stream);
    writeRecords(stream, status->getArrayData());
    return bytes;
}

inline Bytes encodeChanged(const IZRBChangedArray::Ptr& changedArg)
{
    IZRBChangedArray::Ptr changed = changedArg;
    ArrayHeader::Ptr header = changed->getArrayHeader();
    Bytes bytes(header->getBufferLength() + recordsLength(changed->getArrayData()));
    Tools::cByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    header->serializeToStream(stream);
    writeRecords(stream, changed->getArrayData());
    return bytes;
}

inline Poco::SharedPtr<GetArray> decodeGet(Bytes bytes)
{
    Tools::cByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Poco::SharedPtr<GetArray> request(new GetArray);
    uint8_t asg = 0;
    uint8_t ta = 0;
    uint8_t code = stream.getUnsignedByte(asg);
    code |= stream.getUnsignedByte(ta);
    code |= request->getArrayHeader()->deserializeFromStream(stream);
    if (code != STREAM_OK || stream.getPosition() != stream.getSize()) {
        return nullptr;
    }
    request->setAsgId(asg);
    request->setTransactionId(ta);
    return request;
}

inline Poco::SharedPtr<SetGetArray> decodeSetGet(Bytes bytes)
{
    Tools::cByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Poco::SharedPtr<SetGetArray> request(new SetGetArray(65535));
    uint8_t asg = 0;
    uint8_t ta = 0;
    uint8_t code = stream.getUnsignedByte(asg);
    code |= stream.getUnsignedByte(ta);
    code |= request->getArrayHeader()->deserializeFromStream(stream);
    if (code != STREAM_OK || !readRecords(stream, request->getArrayHeader(), request->getArrayData())) {
        return nullptr;
    }
    request->setAsgId(asg);
    request->setTransactionId(ta);
    return request;
}

inline Poco::SharedPtr<StatusArray> decodeStatus(Bytes bytes)
{
    Tools::cByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Poco::SharedPtr<StatusArray> status(new StatusArray(65535));
    uint8_t asg = 0;
    uint8_t ta = 0;
    uint8_t flags = 0;
    uint16_t count = 0;
    uint8_t code = stream.getUnsignedByte(asg);
    code |= stream.getUnsignedByte(ta);
    code |= stream.getUnsignedByte(flags);
    code |= stream.getUnsignedWord(count);
    code |= status->getArrayHeader()->deserializeFromStream(stream);
    if (code != STREAM_OK || !readRecords(stream, status->getArrayHeader(), status->getArrayData())) {
        return nullptr;
    }
    status->setAsgId(asg);
    status->setTransactionId(ta);
    status->setBroadcast((flags & 1) != 0);
    status->setNumberOfElements(count);
    return status;
}

inline Poco::SharedPtr<ChangedArray> decodeChanged(Bytes bytes)
{
    Tools::cByteStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Poco::SharedPtr<ChangedArray> changed(new ChangedArray(65535));
    if (changed->getArrayHeader()->deserializeFromStream(stream) != STREAM_OK ||
        !readRecords(stream, changed->getArrayHeader(), changed->getArrayData())) {
        return nullptr;
    }
    return changed;
}

}  // namespace zrb_test

#endif
