#ifndef SFW_REGISTRY_SERVICEREGISTRYDATA_SERVICEREGISTRYMICROSERVICEINFO_H
#define SFW_REGISTRY_SERVICEREGISTRYDATA_SERVICEREGISTRYMICROSERVICEINFO_H

// One service the registry knows: the framework's service description plus
// the socket address where the service is reached and the identity of the
// client that registered it (empty for services found by discovery). Built
// completely by one of the two factories, then only read, so records are
// shared between the store, queries and notices without a lock.

#include "sfw/rest/MicroServiceInfo.h"

#include <Poco/JSON/Object.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/SharedPtr.h>

#include <string>

namespace Wexa {
namespace ServiceDiscovery {
class WexaServiceDescription;
}

namespace ServiceRegistry {
namespace Data {

class ServiceRegistryMicroServiceInfo : public ::Wexa::MicroServiceInfo {
public:
    using Ptr = Poco::SharedPtr<ServiceRegistryMicroServiceInfo>;

    ~ServiceRegistryMicroServiceInfo() override = default;

    // A record from the JSON service object of a registration, reached at
    // `address` (its port from the object), registered by `identity`; null,
    // with an error line, for an object that is refused: a member missing,
    // unknown or of the wrong type, a port outside 1 to 65535. Never throws
    // for the object's content; a text that is no JSON object is refused too.
    static Ptr FromJsonAndAddress(const std::string& json, const std::string& address, const std::string& identity);
    // The same; members "id" and "privileges" are taken out of `json`.
    static Ptr FromJsonAndAddress(Poco::JSON::Object::Ptr& json, const std::string& address,
                                  const std::string& identity);
    // A record of a service that another node offers; never null.
    static Ptr FromWexaServiceDescription(const ServiceDiscovery::WexaServiceDescription* description);

    // More than three attributes.
    bool isValid() const;
    // The host is the text before the first "%", the port the "port"
    // attribute's low 16 bits.
    void setAddress(const std::string& address);
    const Poco::Net::SocketAddress& getAddress() const { return m_serviceAddress; }
    std::string GetTLSIdentity() const { return m_tlsIdentity; }

private:
    ServiceRegistryMicroServiceInfo();

    Poco::Net::SocketAddress m_serviceAddress;
    std::string m_tlsIdentity;
};

}  // namespace Data
}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
