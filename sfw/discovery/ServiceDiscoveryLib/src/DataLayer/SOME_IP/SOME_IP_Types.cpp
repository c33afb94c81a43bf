#include "DataLayer/SOME_IP/SOME_IP_Types.h"

namespace Wexa {
namespace ServiceDiscovery {

namespace SOME_IP_Types {

const std::set<uint16_t> HeaderValues::Reserved_ServiceIDs{HeaderValues::ServiceID_Reserved};
const std::set<uint16_t> HeaderValues::Reserved_MethodIDs{HeaderValues::MethodID_Reserved00,
    HeaderValues::MethodID_Reserved01, HeaderValues::MethodID_Reserved02, HeaderValues::MethodID_Reserved03};

}  // namespace SOME_IP_Types

void writeToStream_UInt24(std::ostream& out, uint32_t value, Poco::BinaryWriter::StreamByteOrder order)
{
    const char high = static_cast<char>((value >> 16) & 0xFF);
    const char mid = static_cast<char>((value >> 8) & 0xFF);
    const char low = static_cast<char>(value & 0xFF);
    if (order == Poco::BinaryWriter::LITTLE_ENDIAN_BYTE_ORDER) {
        out.put(low).put(mid).put(high);
    } else {
        out.put(high).put(mid).put(low);
    }
}

std::streamsize readFromStream_UInt24(std::istream& in, uint32_t& value, Poco::BinaryReader::StreamByteOrder order)
{
    value = 0;
    unsigned char bytes[3] = {0, 0, 0};
    in.read(reinterpret_cast<char*>(bytes), 3);
    const std::streamsize got = in.gcount();
    if (order == Poco::BinaryReader::LITTLE_ENDIAN_BYTE_ORDER) {
        value = (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[0];
    } else {
        value = (uint32_t(bytes[0]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[2];
    }
    return got;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
