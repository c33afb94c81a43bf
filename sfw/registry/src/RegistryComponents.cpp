/*
 * Fetches the shared components by type from ApplicationServices, turns a client record into an
 * owner name and prepares the answer for a request that cannot go on. The removal handler takes
 * its pointers here, tests them for null and passes the connection manager to requestClient; the
 * record filled in there then goes to clientIdentity. No pointer is cached between calls, so a
 * caller keeps the returned one for as long as it works with the object.
 */
#include "RegistryComponents.h"

#include "RequestLog.h"

#include "ClientConnectionManager.h"
#include "OEMDispatcher.h"
#include "ServiceDiscovery.h"
#include "sfw/capcache/CapabilityCache.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "SubscrTriggerSR.h"
#include "sfw/util/ApplicationServices.h"

#include <Poco/Net/HTTPServerRequest.h>

namespace Wexa {
namespace ServiceRegistry {

Poco::SharedPtr<Data::ServiceContainer> registryStore()
{
    return ApplicationServices::getService<Data::ServiceContainer>();
}

Poco::SharedPtr<Net::ClientConnectionManager> registryConnections()
{
    return ApplicationServices::getService<Net::ClientConnectionManager>();
}

Poco::SharedPtr<ServiceDiscovery::ServiceDiscovery> registryDiscovery()
{
    return ApplicationServices::getService<ServiceDiscovery::ServiceDiscovery>();
}

Poco::SharedPtr<SubscrTriggerSR> registryTrigger()
{
    return ApplicationServices::getService<SubscrTriggerSR>();
}

Poco::SharedPtr<OEMInterface::OEMDispatcher> registryHostDispatcher()
{
    return ApplicationServices::getService<OEMInterface::OEMDispatcher>();
}

Poco::SharedPtr<CapabilityCache::ICapabilityCache> registryCapabilityCache()
{
    return ApplicationServices::getService<CapabilityCache::ICapabilityCache>();
}

std::string clientIdentity(const Net::ClientConnectionInformation& client)
{
    // While isInitialised() is false the username field is ignored, even if it holds text.
    return client.isInitialised() ? client.username : std::string();
}

bool requestClient(Net::ClientConnectionManager& connections, const Poco::Net::HTTPServerRequest& http,
                   Net::ClientConnectionInformation& client)
{
    try {
        return connections.getClientInfo(http.clientAddress(), http.serverAddress(), client);
    } catch (const Poco::Exception& e) {
        // Only Poco exceptions become false; an exception of another type goes on to the caller.
        SRH_ERROR("Could not load client information: " << e.displayText());
        return false;
    }
}

void answerMissingComponents(Command::HttpResponse& response)
{
    SRH_CRITICAL("Missing mandatory system components - cancel request processing");
    response = Command::HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "");
}

}  // namespace ServiceRegistry
}  // namespace Wexa
