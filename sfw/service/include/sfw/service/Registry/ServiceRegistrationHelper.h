#ifndef SFW_SERVICE_REGISTRY_SERVICEREGISTRATIONHELPER_H
#define SFW_SERVICE_REGISTRY_SERVICEREGISTRATIONHELPER_H

// Registers a service's own service objects one by one and removes them
// later by name and port. A description is listed only after the registry
// accepted it and the service object took its identifier, and leaves the
// list only when the registry confirmed its removal. One thread at a time.

#include "sfw/rest/MicroServiceInfo.h"
#include "sfw/service/Registry/RegistryEndpoint.h"

#include <Poco/Types.h>

#include <list>
#include <string>

namespace Wexa {
namespace Service {

class ServiceRegistrationHelper {
public:
    explicit ServiceRegistrationHelper(RegistryEndpoint endpoint = {});
    ServiceRegistrationHelper(const ServiceRegistrationHelper&) = delete;
    ServiceRegistrationHelper& operator=(const ServiceRegistrationHelper&) = delete;

    bool registerService(Data::ServiceBase& service);
    // The first listed registration of that name and port, if any.
    void unregisterService(const std::string& name, Poco::UInt16 port);
    // Keeps those the registry did not remove.
    void unregisterServices();

    const std::list<MicroServiceInfo>& registrations() const { return m_microServiceInfoList; }

protected:
    // Lists a registration the registry accepted for a derived class, so that
    // unregisterService and unregisterServices withdraw it like their own.
    void remember(MicroServiceInfo registered);
    const RegistryEndpoint& endpoint() const { return m_endpoint; }

private:
    RegistryEndpoint m_endpoint;
    std::list<MicroServiceInfo> m_microServiceInfoList;
};

}  // namespace Service
}  // namespace Wexa

#endif
