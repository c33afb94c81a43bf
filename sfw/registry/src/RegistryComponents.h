#ifndef SFW_REGISTRY_REGISTRYCOMPONENTS_H
#define SFW_REGISTRY_REGISTRYCOMPONENTS_H

// The shared objects a registry request needs, looked up in the process's
// service locator at the moment of use and never kept: outside the
// registry's running time they are missing and the request fails alone.

#include "ServiceRegistryData/ServiceContainer.h"

#include <Poco/SharedPtr.h>

#include <string>

namespace OEMInterface {
class OEMDispatcher;
}

namespace Poco {
namespace Net {
class HTTPServerRequest;
}
}

namespace Wexa {
namespace Command {
class HttpResponse;
}
namespace CapabilityCache {
class ICapabilityCache;
}
namespace Net {
class ClientConnectionManager;
struct ClientConnectionInformation;
}
namespace ServiceDiscovery {
class ServiceDiscovery;
}

namespace ServiceRegistry {

class SubscrTriggerSR;

Poco::SharedPtr<Data::ServiceContainer> registryStore();
Poco::SharedPtr<Net::ClientConnectionManager> registryConnections();
Poco::SharedPtr<ServiceDiscovery::ServiceDiscovery> registryDiscovery();
Poco::SharedPtr<SubscrTriggerSR> registryTrigger();
Poco::SharedPtr<OEMInterface::OEMDispatcher> registryHostDispatcher();
Poco::SharedPtr<CapabilityCache::ICapabilityCache> registryCapabilityCache();

// Who registered a service, as removals compare it: the user name of a
// client the host identified; empty for every other client, since those
// share their user name with each other.
std::string clientIdentity(const Net::ClientConnectionInformation& client);

// What the connection manager knows of the client behind a request: false
// when it knows nothing or its lookup throws (logged).
bool requestClient(Net::ClientConnectionManager& connections, const Poco::Net::HTTPServerRequest& http,
                   Net::ClientConnectionInformation& client);

// The answer when a needed object is missing: a critical line and 500 with
// the default message.
void answerMissingComponents(Command::HttpResponse& response);

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
