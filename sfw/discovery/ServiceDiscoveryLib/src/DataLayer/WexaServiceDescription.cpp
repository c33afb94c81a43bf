/*
 * Holds the description of one service and derives its URI from name, address and port. The value
 * constructor accepts only IPv6 addresses, which the URI format with its brackets depends on; the
 * stream operator gives a one-line summary for logs.
 */
#include "DataLayer/WexaServiceDescription.h"

#include <Poco/Net/NetException.h>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::OptionL4Protocol;

// An empty description that still has an IPv6 address family, port 0 and TCP. No URI is generated
// for it.
WexaServiceDescription::WexaServiceDescription()
    : m_ip6Address(Poco::Net::IPAddress::IPv6), m_ip6Port(0), m_l4Proto(OptionL4Protocol::TCP)
{
}

WexaServiceDescription::WexaServiceDescription(const std::string& name, const std::vector<std::string>& versions,
    const std::vector<std::string>& categories, const Poco::Net::IPAddress& address, uint16_t port,
    OptionL4Protocol::L4Protocol_t protocol, const std::string& localUuid)
    : m_name(name)
    , m_versions(versions)
    , m_categories(categories)
    , m_ip6Address(address)
    , m_ip6Port(port)
    , m_l4Proto(protocol)
    , m_localUuid(localUuid)
{
    // Throwing here means that no object with an IPv4 address or a URI made from one comes into
    // being.
    if (address.family() != Poco::Net::IPAddress::IPv6) {
        throw Poco::Net::InvalidAddressException("Given IP is not IPv6: " + address.toString());
    }
    m_uri = generateUri(name, address.toString(), port);
}

// The square brackets separate the colons of the IPv6 address from the colon in front of the port.
std::string WexaServiceDescription::generateUri(const std::string& name, const std::string& address, uint16_t port)
{
    return "http://[" + address + "]:" + std::to_string(port) + "/" + name + "/";
}

namespace {

// Puts the separator before each text but the first: "1" and "2" give "1, 2", and an empty list
// gives an empty text.
std::string joined(const std::vector<std::string>& texts)
{
    std::string text;
    for (size_t i = 0; i < texts.size(); ++i) {
        text += (i == 0 ? "" : ", ") + texts[i];
    }
    return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const WexaServiceDescription& d)
{
    const char* protocol = d.getL4Proto() == OptionL4Protocol::TCP ? "TCP"
        : d.getL4Proto() == OptionL4Protocol::UDP                   ? "UDP"
        : d.getL4Proto() == OptionL4Protocol::NONE                  ? "NONE"
                                                                    : "";
    return out << "WexaService[\"" << d.getName() << "\" Versions(" << joined(d.getVersions()) << ") Categories("
               << joined(d.getCategories()) << ") " << protocol << "@" << d.getIpAddress().toString() << ":"
               << d.getPort() << "]";
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
