// The IPv4 and IPv6 address options.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv4.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv6.h"

#include "DataLayer/ByteIO.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Pimpl.h"
#include "DataLayer/SdLog.h"

#include <Poco/BinaryWriter.h>
#include <Poco/Exception.h>

#include <cstring>
#include <memory>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::OptionL4Protocol;
using SOME_IP_SD_Types::OptionLength;
using SOME_IP_SD_Types::OptionType;
using sfw_discovery::hex;

SOME_IP_SD_Option_Address_Pimpl::SOME_IP_SD_Option_Address_Pimpl(OptionType::Type_t type, unsigned family)
    : SOME_IP_SD_Option_Pimpl(type, family == 4 ? OptionLength::IP4 : OptionLength::IP6)
    , m_family(family)
    , m_address(family == 4 ? Poco::Net::IPAddress::IPv4 : Poco::Net::IPAddress::IPv6)
{
}

bool SOME_IP_SD_Option_Address_Pimpl::initCommon(OptionType::Type_t type, uint16_t port, uint8_t protocol)
{
    const bool v4 = m_family == 4;
    const bool typeOk = v4 ? (type == OptionType::IP4_ENDPOINT || type == OptionType::IP4_MULTICAST
                                 || type == OptionType::IP4_SD_ENDPOINT)
                           : (type == OptionType::IP6_ENDPOINT || type == OptionType::IP6_MULTICAST
                                 || type == OptionType::IP6_SD_ENDPOINT);
    if (!typeOk) {
        if (v4) {
            SD_ERROR("IPv4 SOME_IP_SD_Option need to be of type "
                     "{SOME_IP_SD_Types::OptionType::IP4_ENDPOINT=0x04, SOME_IP_SD_Types::OptionType::IP4_MULTICAST=0x14, "
                     "SOME_IP_SD_Types::OptionType::IP4_SD_ENDPOINT=0x24}, but 0x"
                << hex(type, 2) << " given!");
        } else {
            SD_ERROR("IPv6 SOME_IP_SD_Option need to be of type "
                     "{SOME_IP_SD_Types::OptionType::IP6_ENDPOINT=0x06, SOME_IP_SD_Types::OptionType::IP6_MULTICAST=0x16, "
                     "SOME_IP_SD_Types::OptionType::IP6_SD_ENDPOINT=0x26}, but 0x"
                << hex(type, 2) << " given!");
        }
        return false;
    }
    if (protocol != OptionL4Protocol::UDP && protocol != OptionL4Protocol::TCP) {
        SD_ERROR((v4 ? "IPv4" : "IPv6") << " SOME_IP_SD_Option needs L4-Protocol UDP (0x11) or TCP (0x06), but 0x"
                                        << hex(protocol, 2) << " given!");
        return false;
    }
    m_reserved01 = 0;
    m_l4Proto = protocol;
    m_portNumber = port;
    return true;
}

bool SOME_IP_SD_Option_Address_Pimpl::buildAddress()
{
    try {
        m_address = Poco::Net::IPAddress(m_addressBytes, static_cast<poco_socklen_t>(addressBytes()));
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

std::ostream& SOME_IP_SD_Option_Address_Pimpl::serialise(std::ostream& out) const
{
    SOME_IP_SD_Option_Pimpl::serialise(out);
    const std::streampos start = out.tellp();
    out.write(reinterpret_cast<const char*>(m_addressBytes), static_cast<std::streamsize>(addressBytes()));
    Poco::BinaryWriter writer(out, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    writer << m_reserved01 << m_l4Proto << m_portNumber;
    const std::streamoff expected = std::streamoff(m_length) - 1;
    const std::streamoff n = sfw_discovery::written(out, start, expected);
    if (n != expected) {
        SD_ERROR((m_family == 4 ? "SOME_IP_SD_Option_IPv4 size=" : "SOME_IP_SD_Option_IPv6 size=")
            << expected << ", but " << n << " written by serialisation!");
    }
    return out;
}

std::streamsize SOME_IP_SD_Option_Address_Pimpl::deserialise(std::istream& in)
{
    SOME_IP_SD_Option_Pimpl::deserialise(in);
    in.read(reinterpret_cast<char*>(m_addressBytes), static_cast<std::streamsize>(addressBytes()));
    std::streamsize payload = in.gcount();
    payload += sfw_discovery::readBE(in, m_reserved01);
    payload += sfw_discovery::readBE(in, m_l4Proto);
    payload += sfw_discovery::readBE(in, m_portNumber);
    if (std::streamsize(m_length) == payload + 1) {
        // The type is the reader's choice; the protocol is the sender's, so
        // it is judged here at debug priority, before initCommon would.
        if (m_l4Proto != OptionL4Protocol::UDP && m_l4Proto != OptionL4Protocol::TCP) {
            SD_DEBUG((m_family == 4 ? "IPv4" : "IPv6")
                     << " SOME_IP_SD_Option needs L4-Protocol UDP (0x11) or TCP (0x06), but 0x" << hex(m_l4Proto, 2)
                     << " given!");
            m_valid = false;
            return payload;
        }
        m_valid = initCommon(m_type, m_portNumber, m_l4Proto);
        if (!buildAddress()) {
            SD_DEBUG((m_family == 4 ? "SOME_IP_SD_IPv4_Option" : "SOME_IP_SD_IPv6_Option")
                     << " received an invalid IP address!");
            m_valid = false;
        }
    } else {
        SD_DEBUG((m_family == 4 ? "SOME_IP_SD_IPv4_Option size=" : "SOME_IP_SD_IPv6_Option size=")
                 << (int(m_length) - 1) << ", but " << payload << " read by deserialisation!");
    }
    return payload;
}

namespace {

template <typename Pimpl>
Pimpl* readingImpl(OptionType::Type_t type)
{
    return new Pimpl(type);
}

// A value-built address option: checked fields, or the exception `invalid`.
template <typename Pimpl>
Pimpl* valueImpl(OptionType::Type_t type, const uint8_t* bytes, uint16_t port, uint8_t protocol, const char* invalid)
{
    std::unique_ptr<Pimpl> impl(new Pimpl(type));
    if (bytes == nullptr || !impl->initCommon(type, port, protocol)) {
        throw Poco::Exception(invalid);
    }
    std::memcpy(impl->m_addressBytes, bytes, impl->addressBytes());
    if (!impl->buildAddress()) {
        throw Poco::Exception(invalid);
    }
    impl->m_valid = true;
    return impl.release();
}

// The bytes of an address text of the wanted family; another family or a
// malformed text is invalid data (a malformed text throws Poco's exception).
std::string textBytes(const std::string& text, Poco::Net::IPAddress::Family family, const char* invalid)
{
    const Poco::Net::IPAddress address(text);
    if (address.family() != family) {
        throw Poco::Exception(invalid);
    }
    return std::string(static_cast<const char*>(address.addr()), address.length());
}

}  // namespace

SOME_IP_SD_Option_IPv4::SOME_IP_SD_Option_IPv4(OptionType::Type_t type)
    : SOME_IP_SD_Option(readingImpl<SOME_IP_SD_Option_IPv4_Pimpl>(type))
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_IPv4_Pimpl*>(m_implementation))
{
    // A fresh reading option waits for its bytes.
    m_implementation->m_valid = false;
}

SOME_IP_SD_Option_IPv4::SOME_IP_SD_Option_IPv4(
    OptionType::Type_t type, const uint8_t* address, uint16_t port, OptionL4Protocol::L4Protocol_t protocol)
    : SOME_IP_SD_Option(
        valueImpl<SOME_IP_SD_Option_IPv4_Pimpl>(type, address, port, protocol, "Array IP4-Option data invalid!"))
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_IPv4_Pimpl*>(m_implementation))
{
}

SOME_IP_SD_Option_IPv4::SOME_IP_SD_Option_IPv4(
    OptionType::Type_t type, const std::string& address, uint16_t port, OptionL4Protocol::L4Protocol_t protocol)
    : SOME_IP_SD_Option(valueImpl<SOME_IP_SD_Option_IPv4_Pimpl>(type,
        reinterpret_cast<const uint8_t*>(
            textBytes(address, Poco::Net::IPAddress::IPv4, "String IP4-Option data invalid!").data()),
        port, protocol, "String IP4-Option data invalid!"))
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_IPv4_Pimpl*>(m_implementation))
{
}

const Poco::Net::IPAddress& SOME_IP_SD_Option_IPv4::getIP() const { return m_thisImplementation->m_address; }
const uint8_t* SOME_IP_SD_Option_IPv4::getIP_asBytes() const { return m_thisImplementation->m_addressBytes; }
uint16_t SOME_IP_SD_Option_IPv4::getPort() const { return m_thisImplementation->m_portNumber; }
OptionL4Protocol::L4Protocol_t SOME_IP_SD_Option_IPv4::getL4Protocol() const
{
    return static_cast<OptionL4Protocol::L4Protocol_t>(m_thisImplementation->m_l4Proto);
}

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Option_IPv4& option)
{
    return option.m_thisImplementation->serialise(out);
}

std::istream& operator>>(std::istream& in, SOME_IP_SD_Option_IPv4& option)
{
    option.m_thisImplementation->deserialise(in);
    return in;
}

SOME_IP_SD_Option_IPv6::SOME_IP_SD_Option_IPv6(OptionType::Type_t type)
    : SOME_IP_SD_Option(readingImpl<SOME_IP_SD_Option_IPv6_Pimpl>(type))
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_IPv6_Pimpl*>(m_implementation))
{
    m_implementation->m_valid = false;
}

SOME_IP_SD_Option_IPv6::SOME_IP_SD_Option_IPv6(
    OptionType::Type_t type, const uint8_t* address, uint16_t port, OptionL4Protocol::L4Protocol_t protocol)
    : SOME_IP_SD_Option(
        valueImpl<SOME_IP_SD_Option_IPv6_Pimpl>(type, address, port, protocol, "Array IP6-Option data invalid!"))
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_IPv6_Pimpl*>(m_implementation))
{
}

SOME_IP_SD_Option_IPv6::SOME_IP_SD_Option_IPv6(
    OptionType::Type_t type, const std::string& address, uint16_t port, OptionL4Protocol::L4Protocol_t protocol)
    : SOME_IP_SD_Option(valueImpl<SOME_IP_SD_Option_IPv6_Pimpl>(type,
        reinterpret_cast<const uint8_t*>(
            textBytes(address, Poco::Net::IPAddress::IPv6, "String IP6-Option data invalid!").data()),
        port, protocol, "String IP6-Option data invalid!"))
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_IPv6_Pimpl*>(m_implementation))
{
}

const Poco::Net::IPAddress& SOME_IP_SD_Option_IPv6::getIP() const { return m_thisImplementation->m_address; }
const uint8_t* SOME_IP_SD_Option_IPv6::getIP_asBytes() const { return m_thisImplementation->m_addressBytes; }
uint16_t SOME_IP_SD_Option_IPv6::getPort() const { return m_thisImplementation->m_portNumber; }
OptionL4Protocol::L4Protocol_t SOME_IP_SD_Option_IPv6::getL4Protocol() const
{
    return static_cast<OptionL4Protocol::L4Protocol_t>(m_thisImplementation->m_l4Proto);
}

std::string SOME_IP_SD_Option_IPv6::toByteStream(const Poco::Net::IPAddress& address)
{
    if (address.family() != Poco::Net::IPAddress::IPv6) {
        SD_ERROR("toByteStream: given IP is not a IPv6 address!");
        return std::string();
    }
    return std::string(static_cast<const char*>(address.addr()), 16);
}

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Option_IPv6& option)
{
    return option.m_thisImplementation->serialise(out);
}

std::istream& operator>>(std::istream& in, SOME_IP_SD_Option_IPv6& option)
{
    option.m_thisImplementation->deserialise(in);
    return in;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
