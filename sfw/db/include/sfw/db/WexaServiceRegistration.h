#ifndef SFW_DB_WEXASERVICEREGISTRATION_H
#define SFW_DB_WEXASERVICEREGISTRATION_H

// Announces the services of a database service at the service registry: one
// description per service definition of the JSON data cache, in name
// order, and the identifier the registry assigned written back into the
// cache so that the service's own answers carry it. A registration either
// succeeds as a whole or leaves nothing of this call registered. Runs on
// the caller's thread, before the worker serves requests or on it.

#include "sfw/rest/MicroServiceInfo.h"
#include "sfw/service/Registry/RegistryEndpoint.h"
#include "sfw/service/Registry/ServiceRegistrationHelper.h"

#include <Poco/SharedPtr.h>

#include <vector>

namespace Wexa {
namespace JSONDataCache {
class JSONDataCache;
}

namespace Service {

class WexaServiceRegistryRegistration : public ServiceRegistrationHelper {
public:
    using ServiceList = std::vector<MicroServiceInfo>;

    explicit WexaServiceRegistryRegistration(const RegistryEndpoint& endpoint = {});
    ~WexaServiceRegistryRegistration();

    void setCache(JSONDataCache::JSONDataCache& cache);

    bool getServiceListImpl(ServiceList& out) const;
    bool registerServicesImpl(ServiceList& services);
    // Takes the cache from the process-wide service locator when none was
    // set, builds the list and registers it.
    bool registerServicesImpl();

    template <class List>
    bool getServiceList(List& out)
    {
        ensureCache();
        return getServiceListImpl(out);
    }
    template <class List>
    bool registerServices(List& services)
    {
        ensureCache();
        return registerServicesImpl(services);
    }

    // The services registered and written back are listed in the base, in
    // registration order (registrations()), beside those registered one by
    // one through it: the base's unregisterService and unregisterServices
    // withdraw them.

private:
    void ensureCache();
    // Removes the given registrations from the registry again.
    void withdraw(const ServiceList& services, size_t count) const;

    JSONDataCache::JSONDataCache* m_cache = nullptr;
    // Keeps a cache taken from the locator alive while it is used here.
    Poco::SharedPtr<JSONDataCache::JSONDataCache> m_locatedCache;
};

} // namespace Service
} // namespace Wexa

#endif
