#include "sfw/data/Data/Service.h"

#include "DataLog.h"
#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

namespace Wexa {
namespace Data {

using namespace Base;

const PropertyKey Service::KEY_DESCRIPTION = "description";
const PropertyKey Service::KEY_PORT = "port";
const PropertyKey Service::KEY_SERVICE_CATEGORIES = "serviceCategories";
const PropertyKey Service::KEY_PRIVILEGES = "privileges";
const PropertyKey Service::KEY_VERSIONS = "versions";

Service::Service(const std::string& name, const std::string& description, uint16_t port, const PropertyValueUuid& id)
    : XObject(Object::Type(name), PropertyValueString(name), id),
      m_description(KEY_DESCRIPTION, this, PropertyValueString(description)),
      m_port(KEY_PORT, this, PropertyValueNumberBase<int64_t>(port, {}, {}, {})),
      m_serviceCategories(KEY_SERVICE_CATEGORIES, this, PropertyServiceCategoryArray::property_value()),
      m_privileges(KEY_PRIVILEGES, this, PropertyStringArray::property_value()),
      m_versions(KEY_VERSIONS, this, PropertyVersionArray::property_value())
{
    addReferenceResolver(&m_localResolver);
}

Service::~Service()
{
    raiseDestroyed();
    try {
        removeReferenceResolver(&m_localResolver);
        bool remaining = false;
        {
            RecursiveRWLockPtr lock = lockPtr();
            Util::ScopedRecursiveReadLock guard(lock);
            remaining = !m_resources.empty();
        }
        if (remaining) {
            SFW_DATA_LOG(Poco::Message::PRIO_CRITICAL, "Service object " + getType().name() +
                                                           " is destroyed before all dependent resource objects "
                                                           "have been deleted!");
        }
    } catch (...) {
        // A destructor goes on.
    }
}

const PropertyString& Service::getDescription() const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    return m_description;
}

const PropertyInteger& Service::getPort() const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    return m_port;
}

const PropertyStringArray& Service::getPrivileges() const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    return m_privileges;
}

const PropertyVersionArray& Service::getVersions() const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    return m_versions;
}

const PropertyServiceCategoryArray& Service::getServiceCategories() const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    return m_serviceCategories;
}

AbstractResource* Service::getResource(const std::string& name) const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    const NonCaseCompare same(name);
    for (const auto& entry : m_resources) {
        if (same(entry)) {
            return entry.second;
        }
    }
    return nullptr;
}

bool Service::registerResource(AbstractResource* resource)
{
    if (resource == nullptr) {
        return false;
    }
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    const std::string name = resource->getName().getValue();
    if (!m_resources.emplace(name, resource).second) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR,
                     "Failed to register resource " + name + ". Resource name is already in use.");
        return false;
    }
    m_localResolver.addSource(resource);
    return true;
}

bool Service::unregisterResource(AbstractResource* resource)
{
    if (resource == nullptr) {
        return false;
    }
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    // By the resource itself: a resource renamed since it registered (from
    // its JSON) must not stay behind in the map when it goes.
    for (auto it = m_resources.begin(); it != m_resources.end(); ++it) {
        if (it->second == resource) {
            m_localResolver.removeSource(resource);
            m_resources.erase(it);
            return true;
        }
    }
    return false;
}

Poco::JSON::Object::Ptr Service::toJSON(int expand) const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    if (expand < 0) {
        return XObject::toJSON(expand);
    }
    return Object::toJSON(expand);
}

Poco::JSON::Array::Ptr Service::getDataAsJSON(bool includeResourceData, int expand) const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    Poco::JSON::Array::Ptr data = new Poco::JSON::Array();
    for (const auto& entry : m_resources) {
        data->add(entry.second->toJSON(includeResourceData, expand));
    }
    return data;
}

bool Service::initFromJSON(const Poco::JSON::Object::Ptr& json)
{
    if (json.isNull()) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Tried to create service object from NULL-Pointer");
        return false;
    }
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    for (const std::string& key : getPropertyKeys()) {
        PropertyBase* property = getProperty(key);
        if (property == nullptr) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Failed to initialise service object from JSON: property " + key +
                                                        " is not properly registered for Service " +
                                                        getType().identifier());
            return false;
        }
        if (!initPropertyFromJSON(json, *property).isSuccess()) {
            return false;
        }
    }
    if (getName().getValue() != getType().name()) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Error while parsing service properties from JSON object: Service "
                                                "name is different to Service type name!");
        return false;
    }
    const std::vector<std::string> segments = getUri().getPropertyValue().getPathSegments();
    if (segments.size() != 1 || segments[0] != getType().name()) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR,
                     "Error while parsing service properties from JSON object: Service URI is invalid!");
        return false;
    }
    return true;
}

bool Service::initServiceResourcesfromJSON(const Poco::JSON::Array::Ptr& resources)
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    if (m_isInitialisedFromJSON) {
        return false;
    }
    const bool loaded = initResourcesFromJSON(resources);
    if (!loaded) {
        for (const auto& entry : m_resources) {
            entry.second->clear();
        }
    }
    m_isInitialisedFromJSON = loaded;
    return loaded;
}

bool Service::isInitialisedFromJSON() const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    return m_isInitialisedFromJSON;
}

bool Service::initResourcesFromJSON(const Poco::JSON::Array::Ptr& resources)
{
    if (resources.isNull()) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Tried to create service object from NULL-Pointer");
        return false;
    }
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    for (size_t i = 0; i < resources->size(); ++i) {
        const Poco::JSON::Object::Ptr entry = resources->get(static_cast<unsigned>(i)).extract<Poco::JSON::Object::Ptr>();
        if (!initResourceFromJSON(entry)) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Failed to initialise a service resource from JSON.");
            return false;
        }
    }
    return true;
}

AbstractResource* Service::findResource(const std::string& name)
{
    AbstractResource* resource = getResource(name);
    if (resource == nullptr) {
        resource = createOptionalResource(name);
    }
    if (resource == nullptr) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR,
                     "Failed to parse Service resource from JSON: Resource name '" + name + "' is unknown");
    }
    return resource;
}

bool Service::initResourceFromJSON(const Poco::JSON::Object::Ptr& json)
{
    if (json.isNull() || !json->has("name")) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Failed to init service resource from JSON: Invalid JSON data. Could "
                                                "not find property 'name'.");
        return false;
    }
    const std::string name = json->get("name").convert<std::string>();
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    AbstractResource* resource = findResource(name);
    if (resource == nullptr) {
        return false;
    }
    if (resource->initResourceFromJSON(json).isSuccess()) {
        SFW_DATA_LOG(Poco::Message::PRIO_TRACE, "Successfully parsed resource " + resource->getType().identifier());
        return true;
    }
    SFW_DATA_LOG(Poco::Message::PRIO_ERROR,
                 "Failed to parse resource " + name + "of service " + getName().getValue());
    return false;
}

bool Service::initResourceDataFromJSON(const std::string& name, const Poco::JSON::Array::Ptr& data)
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    AbstractResource* resource = findResource(name);
    if (resource == nullptr) {
        return false;
    }
    if (resource->initResourceDataFromJSON(data).isSuccess()) {
        SFW_DATA_LOG(Poco::Message::PRIO_TRACE, "Successfully parsed resource " + resource->getType().identifier());
        return true;
    }
    SFW_DATA_LOG(Poco::Message::PRIO_ERROR,
                 "Failed to parse resource " + name + "of service " + getName().getValue());
    return false;
}

void Service::updateServiceId(const Poco::UUID& id)
{
    setId(PropertyValueUuid(id));
}

template <typename A>
bool Service::addTo(A& array, const std::string& text)
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    OwnChange change(*this, array.getKey());
    return array.addElement(text);
}

bool Service::addServiceCategory(const std::string& text)
{
    return addTo(m_serviceCategories, text);
}

bool Service::addPrivilege(const std::string& text)
{
    return addTo(m_privileges, text);
}

bool Service::addVersion(const std::string& text)
{
    return addTo(m_versions, text);
}

}  // namespace Data
}  // namespace Wexa
