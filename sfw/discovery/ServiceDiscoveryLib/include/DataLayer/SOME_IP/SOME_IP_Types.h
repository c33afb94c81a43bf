#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SOME_IP_TYPES_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SOME_IP_TYPES_H

// What the whole discovery wire format shares: the parse-progress record that
// keeps every reader inside the received datagram, the SOME/IP header
// constants and the 24-bit field helpers.

#include <Poco/BinaryReader.h>
#include <Poco/BinaryWriter.h>

#include <cstdint>
#include <istream>
#include <ostream>
#include <set>

namespace Wexa {
namespace ServiceDiscovery {

namespace SOME_IP_SD_Types {

// Bytes of the received datagram not consumed yet; readers compare against
// it before they read and decrease it as they consume.
struct MetaData {
    explicit MetaData(int64_t size = 0) : remainingPacketLength(size) {}
    int64_t remainingPacketLength;
};

}  // namespace SOME_IP_SD_Types

namespace SOME_IP_Types {

struct HeaderValues {
    static const uint16_t ServiceID_Reserved = 0x0000;
    static const uint16_t ServiceID_Reserved_LowerLimit = 0xFF00;
    static const uint16_t ServiceID_Reserved_UpperLimit = 0xFF5F;
    static const uint16_t ServiceID_SOMEIP_SD = 0xFFFF;
    static const uint16_t MethodID_Reserved00 = 0x0000;
    static const uint16_t MethodID_Reserved01 = 0x7FFF;
    static const uint16_t MethodID_Reserved02 = 0x8000;
    static const uint16_t MethodID_SOMEIP_SD_Msg = 0x8100;
    static const uint16_t MethodID_Reserved03 = 0xFFFF;
    static const std::set<uint16_t> Reserved_ServiceIDs;
    static const std::set<uint16_t> Reserved_MethodIDs;
};

}  // namespace SOME_IP_Types

// Three bytes, high first; bits 31 to 24 are dropped.
void writeToStream_UInt24(std::ostream& out, uint32_t value, Poco::BinaryWriter::StreamByteOrder order);
// Reads three raw bytes; answers the number of bytes obtained.
std::streamsize readFromStream_UInt24(std::istream& in, uint32_t& value, Poco::BinaryReader::StreamByteOrder order);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
