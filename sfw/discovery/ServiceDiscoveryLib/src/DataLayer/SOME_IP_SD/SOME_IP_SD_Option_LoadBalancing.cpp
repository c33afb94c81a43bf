// The load-balancing option and the placeholder for unknown option types.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_LoadBalancing.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Placeholder.h"

#include "DataLayer/ByteIO.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Pimpl.h"
#include "DataLayer/SdLog.h"

#include <Poco/BinaryWriter.h>

namespace Wexa {
namespace ServiceDiscovery {

// Made for operator>> to fill; invalid until deserialise() has read a payload of the right size.
SOME_IP_SD_Option_LoadBalancing::SOME_IP_SD_Option_LoadBalancing()
    : SOME_IP_SD_Option(new SOME_IP_SD_Option_LoadBalancing_Pimpl())
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_LoadBalancing_Pimpl*>(m_implementation))
{
    m_implementation->m_valid = false;
}

// The flag m_valid keeps its default of true, because both values are known at once.
SOME_IP_SD_Option_LoadBalancing::SOME_IP_SD_Option_LoadBalancing(uint16_t priority, uint16_t weight)
    : SOME_IP_SD_Option(new SOME_IP_SD_Option_LoadBalancing_Pimpl())
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_LoadBalancing_Pimpl*>(m_implementation))
{
    m_thisImplementation->m_priority = priority;
    m_thisImplementation->m_weight = weight;
}

uint16_t SOME_IP_SD_Option_LoadBalancing::getPriority() const { return m_thisImplementation->m_priority; }
uint16_t SOME_IP_SD_Option_LoadBalancing::getWeight() const { return m_thisImplementation->m_weight; }

std::ostream& SOME_IP_SD_Option_LoadBalancing_Pimpl::serialise(std::ostream& out) const
{
    SOME_IP_SD_Option_Pimpl::serialise(out);
    // Taken after the common header, so that only the two values are counted below.
    const std::streampos start = out.tellp();
    Poco::BinaryWriter writer(out, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    // Two 16-bit values make 4 bytes in network byte order. The check below subtracts the reserved
    // byte from m_length, so it is satisfied by a length of 5.
    writer << m_priority << m_weight;
    const std::streamoff expected = std::streamoff(m_length) - 1;
    const std::streamoff n = sfw_discovery::written(out, start, expected);
    if (n != expected) {
        SD_ERROR("SOME_IP_SD_Option_LoadBalancing size=" << expected << ", but " << n << " written by serialisation!");
    }
    return out;
}

// Reads priority, then weight, in the order serialise() writes them. The base call comes first
// because it clears the valid flag, which is set again only on a full read.
std::streamsize SOME_IP_SD_Option_LoadBalancing_Pimpl::deserialise(std::istream& in)
{
    SOME_IP_SD_Option_Pimpl::deserialise(in);
    std::streamsize payload = sfw_discovery::readBE(in, m_priority);
    payload += sfw_discovery::readBE(in, m_weight);
    // A complete read gives 2 + 2 = 4 bytes, so only a length of 5 makes the option valid. A
    // stream that ends early leaves it invalid.
    if (std::streamsize(m_length) == payload + 1) {
        m_valid = true;
    } else {
        SD_DEBUG("SOME_IP_SD_Option_LoadBalancing size=" << (int(m_length) - 1) << ", but " << payload
                                                         << " read by deserialisation!");
    }
    return payload;
}

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Option_LoadBalancing& option)
{
    return option.m_thisImplementation->serialise(out);
}

std::istream& operator>>(std::istream& in, SOME_IP_SD_Option_LoadBalancing& option)
{
    option.m_thisImplementation->deserialise(in);
    return in;
}

// Keeps the announced length of an option whose content is not interpreted. Its Pimpl marks it
// invalid from the start, and nothing here changes that.
SOME_IP_SD_Option_Placeholder::SOME_IP_SD_Option_Placeholder(uint16_t length)
    : SOME_IP_SD_Option(new SOME_IP_SD_Option_Placeholder_Pimpl(length))
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_Placeholder_Pimpl*>(m_implementation))
{
}

// Writes nothing, not even the common header, so the stream is left as it was.
std::ostream& SOME_IP_SD_Option_Placeholder_Pimpl::serialise(std::ostream& out) const
{
    SD_WARNING("Trying to serialise Placeholder-Option!");
    return out;
}

// Consumes no bytes; the stream position stays where the caller left it.
std::streamsize SOME_IP_SD_Option_Placeholder_Pimpl::deserialise(std::istream&)
{
    SD_WARNING("Trying to deserialise Placeholder-Option!");
    return 0;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
