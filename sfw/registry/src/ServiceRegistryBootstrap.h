#ifndef SFW_REGISTRY_SERVICEREGISTRYBOOTSTRAP_H
#define SFW_REGISTRY_SERVICEREGISTRYBOOTSTRAP_H

// Assembles and dismantles one running registry: the service container, the
// discovery with its link, the capability cache, the subscription trigger
// and the HTTP server "serviceregistry" on [::1]:80, all published in the
// service locator for the framework's other parts.
//
// What a start publishes is taken out again by a start that fails and by
// every shutdown, also one that fails half-way; only the objects this
// bootstrap placed are removed, so another library's entries stay and the
// next start finds the locator free.

#include "sfw/service/GenericServiceBootstrap.h"

#include "Http/HTTPServerFactory.h"
#include "RemoteOfferGate.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/SharedPtr.h>
#include <Poco/UUID.h>

#include <memory>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {
class ServiceDiscovery;
}
namespace CapabilityCache {
class ICapabilityCache;
}

namespace ServiceRegistry {

namespace Data {
class ServiceContainer;
}
class ServiceDiscoveryLink;
class SubscrTriggerSR;

// The namespace of the registry's name-based id.
extern const char* const SERVICE_REGISTRY_UUID_GENERATION_NAMESPACE;

class ServiceRegistryBootstrap : public Wexa::Service::GenericServiceBootstrap {
public:
    using SubservicesContainer = std::vector<Poco::SharedPtr<Wexa::Net::HTTPServerFactory>>;

    ServiceRegistryBootstrap();
    ~ServiceRegistryBootstrap() override;

    // Version 5 of the namespace and the MAC address (upper-case hex, no
    // separators) of the interface that carries `address`; a random id when
    // no interface does.
    static Poco::UUID createServiceUUID(const Poco::Net::IPAddress& address);

protected:
    bool startupImpl() override;
    bool shutdownImpl() override;
    Wexa::Service::SubscriptionTrigger::Ptr createSubscriptionInterface() override;
    Poco::SharedPtr<Wexa::Net::ClientConnectionManager> createClientConnectionManager() override;

private:
    bool startParts();
    // Stops what runs and takes this bootstrap's entries out of the locator;
    // false when a server did not stop.
    bool dismantle();

    bool m_isRunning;
    SubservicesContainer m_subservices;
    Poco::SharedPtr<SubscrTriggerSR> m_trigger;
    Poco::SharedPtr<Data::ServiceContainer> m_container;
    Poco::SharedPtr<Wexa::ServiceDiscovery::ServiceDiscovery> m_discovery;
    // Shared with the check installed in the discovery, which may outlive
    // this bootstrap's hold of the discovery.
    std::shared_ptr<RemoteOfferGate> m_offerGate;
    Poco::SharedPtr<ServiceDiscoveryLink> m_link;
    Poco::SharedPtr<Wexa::CapabilityCache::ICapabilityCache> m_capabilityCache;
};

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
