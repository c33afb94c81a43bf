/*
 * Registers the services of a JSON data cache with a service registry and writes the resulting ids
 * back into the cache. The call without arguments finds the cache, builds the list and passes it
 * to the overload that talks to the registry. That overload treats the list as a unit: a refusal
 * by the registry or the cache undoes the earlier steps. Only a complete list is remembered, for
 * the base to withdraw later.
 */
#include "sfw/db/WexaServiceRegistration.h"

#include "DbLog.h"
#include "sfw/db/JSONDataCache/JSONDataCache.h"
#include "sfw/service/Registry/ServiceRegistry.h"
#include "sfw/util/ApplicationServices.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

#include <string>

namespace Wexa {
namespace Service {

namespace registration {

// Null entries are skipped, so the result can be shorter than the list.
std::vector<std::string> texts(const DBData::Service::TextList& list)
{
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& text : list) {
        if (text) {
            out.push_back(*text);
        }
    }
    return out;
}

MicroServiceInfo entryOf(const DBData::Service& service)
{
    MicroServiceInfo entry(Poco::UUID::null(), Poco::URI(), service.getName(), service.getPort(),
                           service.getDescription());
    entry.setId(service.getId().get());
    entry.setVersions(Data::AttributeValueStringArray(texts(service.getVersions())));
    entry.setPrivileges(Data::AttributeValueStringArray(texts(service.getPrivileges())));
    entry.setServiceCategories(Data::AttributeValueStringArray(texts(service.getServiceCategories())));
    return entry;
}

} // namespace registration

WexaServiceRegistryRegistration::WexaServiceRegistryRegistration(const RegistryEndpoint& endpoint)
    : ServiceRegistrationHelper(endpoint)
{}

WexaServiceRegistryRegistration::~WexaServiceRegistryRegistration() = default;

// Keeps only a pointer: the cache must outlive its use here. A cache set this way wins over the
// one from the locator.
void WexaServiceRegistryRegistration::setCache(JSONDataCache::JSONDataCache& cache) { m_cache = &cache; }

void WexaServiceRegistryRegistration::ensureCache()
{
    if (m_cache != nullptr) {
        return;
    }
    // The shared pointer keeps the located cache alive after the locator drops it. If none is
    // found, m_cache stays null and the next call looks again.
    m_locatedCache = ApplicationServices::getService<JSONDataCache::JSONDataCache>();
    m_cache = m_locatedCache.get();
}

bool WexaServiceRegistryRegistration::getServiceListImpl(ServiceList& out) const
{
    if (m_cache == nullptr) {
        SFW_DB_ERROR("No JSONDataCache available");
        return false;
    }
    std::vector<DBData::Service::Ptr> services;
    if (!m_cache->selectServices(services)) {
        SFW_DB_ERROR("Selection of services failed.");
        return false;
    }
    // Entries are appended; what the caller already had in the list stays.
    out.reserve(out.size() + services.size());
    for (const auto& service : services) {
        out.push_back(registration::entryOf(*service));
    }
    return true;
}

bool WexaServiceRegistryRegistration::registerServicesImpl()
{
    ensureCache();
    ServiceList services;
    if (!getServiceListImpl(services)) {
        return false;
    }
    return registerServicesImpl(services);
}

// Withdraws the first count entries. A failure is logged and the loop goes on, so one refusal does
// not keep the others registered.
void WexaServiceRegistryRegistration::withdraw(const ServiceList& services, size_t count) const
{
    for (size_t i = 0; i < count && i < services.size(); ++i) {
        if (!ServiceRegistryAbstraction::unregisterService(services[i], endpoint())) {
            SFW_DB_ERROR("Failed to withdraw the registration of service '" + services[i].getName() + "'");
        }
    }
}

bool WexaServiceRegistryRegistration::registerServicesImpl(ServiceList& services)
{
    if (m_cache == nullptr) {
        SFW_DB_ERROR("No JSONDataCache available");
        return false;
    }
    // Without this check an empty list would pass both loops and count as a success.
    if (services.empty()) {
        return false;
    }
    // One entry at a time, so that a refusal in the middle knows exactly
    // which entries the registry holds: those are withdrawn again, and a
    // failed call leaves no registration behind that nobody would remove.
    size_t registered = 0;
    for (auto& entry : services) {
        if (!ServiceRegistryAbstraction::registerService(entry, endpoint())) {
            break;
        }
        ++registered;
    }
    if (registered != services.size()) {
        // With books and media in the list and media refused, registered is 1 and only books is
        // withdrawn.
        withdraw(services, registered);
        SFW_DB_ERROR("Registration of services failed.");
        return false;
    }

    // Written back only when the whole list was registered; a refusal of
    // the cache puts the earlier identities back and withdraws the list.
    std::vector<std::string> previous;
    previous.reserve(services.size());
    for (size_t i = 0; i < services.size(); ++i) {
        const std::string name = services[i].getName();
        const DBData::Service::Ptr stored = m_cache->selectService(name);
        // Copied as text before the update, since this is the value a rollback needs.
        const std::string before = stored ? stored->getId().toString() : std::string();
        if (!stored || !m_cache->updateServiceUUID(name, services[i].getIdString())) {
            SFW_DB_ERROR("Failed to update id of service '" + name + "'");
            // previous holds one old id per entry already updated, at the same index as in
            // services. If the second of two fails, only index 0 is restored.
            for (size_t back = 0; back < previous.size(); ++back) {
                m_cache->updateServiceUUID(services[back].getName(), previous[back]);
            }
            // By now the registry holds every entry, so the full count is withdrawn.
            withdraw(services, services.size());
            return false;
        }
        previous.push_back(before);
    }
    for (const auto& entry : services) {
        remember(entry);
    }
    return true;
}

} // namespace Service
} // namespace Wexa
