/*
 * Holds plain values that travel between the users of the discovery and SDService. SDService takes
 * a filled description for a service of this node, or starts from an empty one and fills it
 * through the setters from a received offer. The setters store what they get without checks:
 * version texts are checked when SDService builds its record, the address family when an offer is
 * packed.
 */
#ifndef SFW_DISCOVERY_DATALAYER_WEXASERVICEDESCRIPTION_H
#define SFW_DISCOVERY_DATALAYER_WEXASERVICEDESCRIPTION_H

// The REST view of a service: name, versions, categories, IPv6 endpoint,
// local UUID and base uri.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Types.h"

#include <Poco/Net/IPAddress.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {

class WexaServiceDescription {
public:
    WexaServiceDescription();
    // The address must be IPv6 (Poco::Net::InvalidAddressException otherwise).
    WexaServiceDescription(const std::string& name, const std::vector<std::string>& versions,
        const std::vector<std::string>& categories, const Poco::Net::IPAddress& address, uint16_t port,
        SOME_IP_SD_Types::OptionL4Protocol::L4Protocol_t protocol, const std::string& localUuid);

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getLocalUuid() const { return m_localUuid; }
    void setLocalUuid(const std::string& uuid) { m_localUuid = uuid; }
    const std::vector<std::string>& getVersions() const { return m_versions; }
    // Appends without looking for duplicates. SDService refuses a description that has no version
    // at all.
    void addVersion(const std::string& version) { m_versions.push_back(version); }
    const std::vector<std::string>& getCategories() const { return m_categories; }
    void addCategory(const std::string& category) { m_categories.push_back(category); }
    const Poco::Net::IPAddress& getIpAddress() const { return m_ip6Address; }
    // Accepts either address family, unlike the constructor; createSDPacket throws for an offer
    // whose address is not IPv6.
    void setIpAddress(const Poco::Net::IPAddress& address) { m_ip6Address = address; }
    uint16_t getPort() const { return m_ip6Port; }
    void setPort(uint16_t port) { m_ip6Port = port; }
    SOME_IP_SD_Types::OptionL4Protocol::L4Protocol_t getL4Proto() const { return m_l4Proto; }
    void setL4Proto(SOME_IP_SD_Types::OptionL4Protocol::L4Protocol_t protocol) { m_l4Proto = protocol; }
    const std::string& getUri() const { return m_uri; }
    // The uri is stored on its own: setName, setIpAddress and setPort leave it unchanged, so call
    // this after them with a newly generated uri.
    void setUri(const std::string& uri) { m_uri = uri; }

    // "http://[" address "]:" port "/" name "/"
    static std::string generateUri(const std::string& name, const std::string& address, uint16_t port);

private:
    std::string m_name;
    std::vector<std::string> m_versions;
    std::vector<std::string> m_categories;
    Poco::Net::IPAddress m_ip6Address;
    uint16_t m_ip6Port;
    SOME_IP_SD_Types::OptionL4Protocol::L4Protocol_t m_l4Proto;
    std::string m_localUuid;
    std::string m_uri;
};

// One line for trace output: WexaService["name" Versions(..) Categories(..) TCP@addr:port]
std::ostream& operator<<(std::ostream& out, const WexaServiceDescription& description);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
