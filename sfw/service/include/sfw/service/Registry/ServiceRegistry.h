#ifndef SFW_SERVICE_REGISTRY_SERVICEREGISTRY_H
#define SFW_SERVICE_REGISTRY_SERVICEREGISTRY_H

// The service registry's client: registers service descriptions (storing the
// identifier the registry assigns in "id"), removes them and reads the list
// of services. Each operation opens its own HTTP/1.1 session, reused with
// keep-alive for every entry of a list operation; nothing is shared between
// calls and nothing throws: failures are false with an error line.
//
// Names and identifiers are percent-encoded in request targets. A list
// answer counts only as a whole: one that is no JSON object, has no "data"
// array or holds an entry that is no valid description leaves the output
// untouched and gives false.

#include "sfw/rest/MicroServiceInfo.h"
#include "sfw/rest/ServiceRegistryConnection.h"
#include "sfw/service/Registry/RegistryEndpoint.h"

#include <string>
#include <vector>

namespace Wexa {
namespace Service {

class ServiceRegistryAbstraction : public ServiceRegistryConnection {
public:
    using ServiceList = std::vector<MicroServiceInfo>;

    static bool registerService(MicroServiceInfo& service, const RegistryEndpoint& endpoint = {});
    // Stops at the first failure; the later entries stay unregistered.
    static bool registerServices(ServiceList& services, const RegistryEndpoint& endpoint = {});
    static bool unregisterService(const MicroServiceInfo& service, const RegistryEndpoint& endpoint = {});
    // Stops at the first failure; the later entries stay registered.
    static bool unregisterServices(const ServiceList& services, const RegistryEndpoint& endpoint = {});
    // Appends the registry's whole list to `out`.
    static bool getServiceList(ServiceList& out, const RegistryEndpoint& endpoint = {});
    // True when the registry lists at least one service of that name, which
    // are appended to `outResults`.
    static bool findRegisteredService(const std::string& serviceName, ServiceList& outResults,
                                      const RegistryEndpoint& endpoint = {});
    // An empty name reads the whole list.
    static bool readServiceList(ServiceList& out, const std::string& name, const RegistryEndpoint& endpoint = {});
};

}  // namespace Service
}  // namespace Wexa

#endif
