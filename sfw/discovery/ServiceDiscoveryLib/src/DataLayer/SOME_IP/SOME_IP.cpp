#include "DataLayer/SOME_IP/SOME_IP.h"

#include "DataLayer/ByteIO.h"
#include "DataLayer/SdLog.h"

#include <Poco/BinaryWriter.h>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_Types::HeaderValues;
using sfw_discovery::hex;

SOME_IP::HeaderFields::HeaderFields()
    : messageID{HeaderValues::ServiceID_SOMEIP_SD, HeaderValues::MethodID_SOMEIP_SD_Msg}
    , length(8)
    , requestID{0x0000, 0x0001}
    , protocolVersion(0x01)
    , interfaceVersion(0x01)
    , messageType(0x02)
    , returnCode(0x00)
{
}

SOME_IP::SOME_IP(SOME_IP_SD_Types::MetaData* metaData) : m_metaData(metaData), m_valid(true)
{
    if (metaData == nullptr) {
        SD_ERROR("SOME_IP: received nullptr as metaData!");
        m_valid = false;
    }
}

uint32_t SOME_IP::getMessageID() const
{
    return (uint32_t(m_headerFields.messageID.serviceID) << 16) | m_headerFields.messageID.methodID;
}

bool SOME_IP::setMessageID(uint32_t id)
{
    m_headerFields.messageID.serviceID = uint16_t(id >> 16);
    m_headerFields.messageID.methodID = uint16_t(id & 0xFFFF);
    return true;
}

bool SOME_IP::setServiceID(uint16_t id) { m_headerFields.messageID.serviceID = id; return true; }
bool SOME_IP::setMethodID(uint16_t id) { m_headerFields.messageID.methodID = id; return true; }
bool SOME_IP::setLength(uint32_t length) { m_headerFields.length = length; return true; }

uint32_t SOME_IP::getRequestID() const
{
    return (uint32_t(m_headerFields.requestID.clientID) << 16) | m_headerFields.requestID.sessionID;
}

bool SOME_IP::setRequestID(uint32_t id)
{
    m_headerFields.requestID.clientID = uint16_t(id >> 16);
    m_headerFields.requestID.sessionID = uint16_t(id & 0xFFFF);
    return true;
}

bool SOME_IP::setClientID(uint16_t id) { m_headerFields.requestID.clientID = id; return true; }
bool SOME_IP::setSessionID(uint16_t id) { m_headerFields.requestID.sessionID = id; return true; }
bool SOME_IP::setProtocolVersion(uint8_t v) { m_headerFields.protocolVersion = v; return true; }
bool SOME_IP::setInterfaceVersion(uint8_t v) { m_headerFields.interfaceVersion = v; return true; }
bool SOME_IP::setMessageType(uint8_t v) { m_headerFields.messageType = v; return true; }
bool SOME_IP::setReturnCode(uint8_t v) { m_headerFields.returnCode = v; return true; }

bool SOME_IP::isReservedServiceID(uint16_t id)
{
    return HeaderValues::Reserved_ServiceIDs.count(id) != 0
        || (id >= HeaderValues::ServiceID_Reserved_LowerLimit && id <= HeaderValues::ServiceID_Reserved_UpperLimit);
}

bool SOME_IP::isReservedMethodID(uint16_t id)
{
    return HeaderValues::Reserved_MethodIDs.count(id) != 0;
}

std::string SOME_IP::toString(unsigned indent) const
{
    const HeaderFields& f = m_headerFields;
    return std::string(indent, '\t') + "SOME/IP: ServiceID(0x" + hex(f.messageID.serviceID) + "), MethodID(0x"
        + hex(f.messageID.methodID) + "), Length(" + std::to_string(f.length) + "), ClientID(0x"
        + hex(f.requestID.clientID) + "), SessionID(0x" + hex(f.requestID.sessionID) + "), ProtocolVersion(0x"
        + hex(f.protocolVersion) + "), InterfaceVersion(0x" + hex(f.interfaceVersion) + "), MessageType(0x"
        + hex(f.messageType) + "), ReturnCode(0x" + hex(f.returnCode) + ")";
}

std::ostream& operator<<(std::ostream& out, const SOME_IP& header)
{
    const std::streampos start = out.tellp();
    const SOME_IP::HeaderFields& f = header.m_headerFields;
    Poco::BinaryWriter writer(out, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    writer << f.messageID.serviceID << f.messageID.methodID << f.length << f.requestID.clientID
           << f.requestID.sessionID << f.protocolVersion << f.interfaceVersion << f.messageType << f.returnCode;
    const std::streamoff n = sfw_discovery::written(out, start, 16);
    if (n != 16) {
        SD_ERROR("SOME_IP header size=" << header.getSize() << ", but " << n << " written by serialisation!");
    }
    return out;
}

std::istream& operator>>(std::istream& in, SOME_IP& header)
{
    using sfw_discovery::readBE;
    SOME_IP::HeaderFields& f = header.m_headerFields;
    std::streamsize n = readBE(in, f.messageID.serviceID);
    n += readBE(in, f.messageID.methodID);
    n += readBE(in, f.length);
    if (f.length < 12) {
        SD_DEBUG("SOME_IP-SD message too short, length=" << f.length << ", which is <12!");
        header.makeInvalid();
        return in;
    }
    if (header.m_metaData != nullptr
        && header.m_metaData->remainingPacketLength < static_cast<int64_t>(header.getSize())) {
        SD_DEBUG("SOME_IP-SD message length-error, message size="
                 << header.getSize() << ", but only " << header.m_metaData->remainingPacketLength << " Bytes left!");
        header.makeInvalid();
        return in;
    }
    n += readBE(in, f.requestID.clientID);
    n += readBE(in, f.requestID.sessionID);
    n += readBE(in, f.protocolVersion);
    n += readBE(in, f.interfaceVersion);
    n += readBE(in, f.messageType);
    n += readBE(in, f.returnCode);
    if (n == 16) {
        if (header.m_metaData != nullptr) {
            header.m_metaData->remainingPacketLength -= 16;
        }
    } else {
        SD_DEBUG("SOME_IP header size=" << header.getSize() << ", but " << n
                                        << " read by deserialisation and length field contains '" << f.length << "'!");
        header.makeInvalid();
    }
    return in;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
