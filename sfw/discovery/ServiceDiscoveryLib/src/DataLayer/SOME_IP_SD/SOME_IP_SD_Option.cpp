#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option.h"

#include "DataLayer/ByteIO.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Pimpl.h"
#include "DataLayer/SdLog.h"

#include <Poco/BinaryWriter.h>
#include <Poco/Exception.h>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::OptionType;
using sfw_discovery::hex;

SOME_IP_SD_Option::SOME_IP_SD_Option(SOME_IP_SD_Option_Pimpl* implementation) : m_implementation(implementation)
{
    if (implementation == nullptr) {
        throw Poco::Exception("SOME_IP_SD_Option::SOME_IP_SD_Option: given Implementation is nullptr!");
    }
}

SOME_IP_SD_Option::~SOME_IP_SD_Option()
{
    delete m_implementation;
}

bool SOME_IP_SD_Option::isValid() const { return m_implementation->m_valid; }
OptionType::Type_t SOME_IP_SD_Option::getType() const { return m_implementation->m_type; }
uint16_t SOME_IP_SD_Option::getLength() const { return m_implementation->m_length; }
uint32_t SOME_IP_SD_Option::getSize() const { return uint32_t(m_implementation->m_length) + 3; }
void SOME_IP_SD_Option::setLength(uint16_t length) const { m_implementation->m_length = length; }

namespace {

std::string typeWord(OptionType::Type_t type, OptionType::Type_t endpoint, OptionType::Type_t multicast,
    OptionType::Type_t sdEndpoint)
{
    if (type == endpoint) {
        return "Type(ENDPOINT), ";
    }
    if (type == multicast) {
        return "Type(MULTICAST), ";
    }
    if (type == sdEndpoint) {
        return "Type(SD_ENDPOINT), ";
    }
    return "Type(<UNKNOWN>), ";
}

std::string protocolWord(uint8_t protocol)
{
    if (protocol == SOME_IP_SD_Types::OptionL4Protocol::TCP) {
        return "L4(TCP)";
    }
    if (protocol == SOME_IP_SD_Types::OptionL4Protocol::UDP) {
        return "L4(UDP)";
    }
    return "L4(0x" + hex(protocol) + "=UNKNOWN)";
}

}  // namespace

std::string SOME_IP_SD_Option::toString(unsigned int indent) const
{
    std::string text(indent, '\t');
    if (const auto* conf = dynamic_cast<const SOME_IP_SD_Option_Configuration_Pimpl*>(m_implementation)) {
        const size_t n = m_implementation->m_length >= 2 ? m_implementation->m_length - 2 : 0;
        return text + "Configuration Option: Configuration[" + std::to_string(n) + "](" + conf->prettyPrintConfigString()
            + ");";
    }
    if (const auto* addr = dynamic_cast<const SOME_IP_SD_Option_Address_Pimpl*>(m_implementation)) {
        const uint16_t port = addr->m_portNumber;
        if (addr->m_family == 4) {
            text += "IPv4 Option: "
                + typeWord(addr->m_type, OptionType::IP4_ENDPOINT, OptionType::IP4_MULTICAST, OptionType::IP4_SD_ENDPOINT)
                + "IP4(" + addr->m_address.toString() + ":" + std::to_string(port) + "), ";
        } else {
            text += "IPv6 Option: "
                + typeWord(addr->m_type, OptionType::IP6_ENDPOINT, OptionType::IP6_MULTICAST, OptionType::IP6_SD_ENDPOINT)
                + "IP6([" + addr->m_address.toString() + "]:" + std::to_string(port) + "), ";
        }
        return text + protocolWord(addr->m_l4Proto) + ";";
    }
    if (const auto* lb = dynamic_cast<const SOME_IP_SD_Option_LoadBalancing_Pimpl*>(m_implementation)) {
        return text + "LoadBalancing Option: Priority(" + std::to_string(lb->m_priority) + "), Weight("
            + std::to_string(lb->m_weight) + ");";
    }
    if (dynamic_cast<const SOME_IP_SD_Option_Placeholder_Pimpl*>(m_implementation) != nullptr) {
        text += "Placeholder Option: Length(" + std::to_string(m_implementation->m_length) + ")";
    }
    return text + ";<UNKNOWN OPTION TYPE>";
}

std::ostream& SOME_IP_SD_Option_Pimpl::serialise(std::ostream& out) const
{
    const std::streampos start = out.tellp();
    Poco::BinaryWriter writer(out, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    writer << m_length << uint8_t(m_type) << m_reserved00;
    const std::streamoff n = sfw_discovery::written(out, start, 4);
    if (n != 4) {
        SD_ERROR("SOME_IP_SD_Option size=4, but " << n << " written by serialisation!");
    }
    return out;
}

std::streamsize SOME_IP_SD_Option_Pimpl::deserialise(std::istream& in)
{
    m_valid = false;
    const std::streamsize n = sfw_discovery::readBE(in, m_reserved00);
    if (n != 1) {
        SD_DEBUG("SOME_IP_SD_Option size=1, but " << n << " read by deserialisation");
    }
    return n;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
