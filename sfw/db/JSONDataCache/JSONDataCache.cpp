#include "sfw/db/JSONDataCache/JSONDataCache.h"

#include "DbLog.h"

#include <Poco/Exception.h>
#include <Poco/UUIDGenerator.h>

namespace Wexa {
namespace JSONDataCache {

JSONDataCache::JSONDataCache(DBData::ServiceMap& serviceInfos)
    : m_serviceCache(serviceInfos), m_systemUUID(Poco::UUIDGenerator::defaultGenerator().createRandom())
{
}

JSONDataCache::~JSONDataCache() = default;

bool JSONDataCache::selectServices(std::vector<DBData::Service::Ptr>& services) const
{
    services.reserve(services.size() + m_serviceCache.size());
    for (const auto& entry : m_serviceCache) {
        services.push_back(entry.second);
    }
    return !services.empty();
}

DBData::Service::Ptr JSONDataCache::selectService(const std::string& serviceName) const
{
    const auto it = m_serviceCache.find(serviceName);
    return it == m_serviceCache.end() ? DBData::Service::Ptr() : it->second;
}

bool JSONDataCache::selectService(const std::string& serviceName, DBData::Service& target) const
{
    const DBData::Service::Ptr service = selectService(serviceName);
    if (!service) {
        return false;
    }
    target = *service;
    return true;
}

DBData::Resource::Ptr JSONDataCache::selectResource(const std::string& serviceName,
                                                    const std::string& resourceName) const
{
    const DBData::Service::Ptr service = selectService(serviceName);
    return service ? service->getResource(resourceName) : DBData::Resource::Ptr();
}

bool JSONDataCache::selectResource(const std::string& serviceName, const std::string& resourceName,
                                   DBData::Resource& target, bool /*withConstraints*/) const
{
    const DBData::Resource::Ptr resource = selectResource(serviceName, resourceName);
    if (!resource) {
        return false;
    }
    target = *resource;
    return true;
}

DBData::Element::Ptr JSONDataCache::selectElement(const std::string& serviceName,
                                                  const std::string& resourceName) const
{
    const DBData::Resource::Ptr resource = selectResource(serviceName, resourceName);
    return resource ? resource->getElement() : DBData::Element::Ptr();
}

bool JSONDataCache::selectResources(const std::string& serviceName,
                                    std::vector<DBData::Resource::Ptr>& resources) const
{
    const DBData::Service::Ptr service = selectService(serviceName);
    if (!service) {
        return false;
    }
    resources.reserve(resources.size() + service->getResources().size());
    for (const auto& entry : service->getResources()) {
        resources.push_back(entry.second);
    }
    return !resources.empty();
}

std::string JSONDataCache::selectResourceElementName(const std::string& serviceName,
                                                     const std::string& resourceName) const
{
    const DBData::Element::Ptr element = selectElement(serviceName, resourceName);
    return element ? element->getName() : std::string();
}

bool JSONDataCache::selectXObjectIDsOfResource(const std::string& serviceName, const std::string& resourceName,
                                               std::vector<DBData::DbId>& ids) const
{
    const DBData::Element::Ptr element = selectElement(serviceName, resourceName);
    if (!element) {
        ids.clear();
        return false;
    }
    ids = element->getAllXObjectIds();
    return !ids.empty();
}

bool JSONDataCache::existsObjectWithId(DBData::DbId id) const
{
    if (m_xobjCache.exists(id)) {
        SFW_DB_TRACE("XObject ID " + std::to_string(id) + " found in XObject Cache");
        return true;
    }
    SFW_DB_DEBUG("XObject ID " + std::to_string(id) + " NOT found in XObject Cache");
    return false;
}

bool JSONDataCache::updateServiceUUID(const std::string& serviceName, const std::string& newUUID)
{
    DBData::Service::Ptr service = selectService(serviceName);
    if (!service) {
        return false;
    }
    try {
        const DBData::UUID parsed(newUUID);
        // Stored in the canonical lower-case form, whatever form was given.
        service->setId(parsed.isEmpty() ? parsed : DBData::UUID(parsed.get()));
        return true;
    } catch (const Poco::Exception& e) {
        SFW_DB_ERROR("Failed to updateServiceUUID " + newUUID + ": " + e.displayText());
        return false;
    }
}

size_t JSONDataCache::deleteAllServicesWithName(const std::string& serviceName)
{
    const auto it = m_serviceCache.find(serviceName);
    if (it == m_serviceCache.end() || !it->second) {
        SFW_DB_WARN("Service " + serviceName +
                          " was deleted from DB but could not be found in service cache.");
        return 1;
    }
    for (const auto& entry : it->second->getResources()) {
        if (!entry.second || !entry.second->getElement()) {
            continue;
        }
        for (const auto& object : entry.second->getElement()->getXObjectIds()) {
            m_xobjCache.removeObject(object.first);
        }
    }
    m_serviceCache.erase(it);
    return 1;
}

void JSONDataCache::releaseOwner() const
{
    m_xobjCache.releaseOwner();
    for (const auto& service : m_serviceCache) {
        if (!service.second) {
            continue;
        }
        for (const auto& resource : service.second->getResources()) {
            if (resource.second && resource.second->getElement()) {
                resource.second->getElement()->releaseOwner();
            }
        }
    }
}

}  // namespace JSONDataCache
}  // namespace Wexa
