#ifndef SFW_DATA_DATA_SERVICE_H
#define SFW_DATA_DATA_SERVICE_H

// The root object of one framework service: description, port, service
// categories, privileges and versions; the registry of its resources
// (found by name, case-insensitively); loading of itself, its resources and
// their data from JSON; and the reference resolver of its elements, whose
// first member finds elements in its own resources.

#include "sfw/data/Data/AbstractResource.h"
#include "sfw/data/Data/IContainerObject.h"
#include "sfw/data/Data/LocalReferenceResolver.h"
#include "sfw/data/Data/XObject.h"
#include "sfw/data/Data/XObjectReference.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/String.h>

#include <cstdint>
#include <map>
#include <string>

namespace Wexa {

// Whether a map entry's name equals the searched one, ASCII case ignored.
struct NonCaseCompare {
    explicit NonCaseCompare(const std::string& value) : m_val(Poco::toLower(value)) {}
    template <typename Entry>
    bool operator()(const Entry& entry) const
    {
        return Poco::toLower(entry.first) == m_val;
    }

    std::string m_val;
};

namespace Data {

class Service : public XObject, public IContainerObject, public CombinedReferenceResolver {
public:
    using ResourceMap = std::map<std::string, AbstractResource*>;

    static const Base::PropertyKey KEY_DESCRIPTION;
    static const Base::PropertyKey KEY_PORT;
    static const Base::PropertyKey KEY_SERVICE_CATEGORIES;
    static const Base::PropertyKey KEY_PRIVILEGES;
    static const Base::PropertyKey KEY_VERSIONS;

    // The uri is "/" and the id.
    Service(const std::string& name, const std::string& description, uint16_t port, const Base::PropertyValueUuid& id);
    ~Service() override;

    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const Base::PropertyString& getDescription() const;
    const Base::PropertyInteger& getPort() const;
    const Base::PropertyStringArray& getPrivileges() const;
    const Base::PropertyVersionArray& getVersions() const;
    const Base::PropertyServiceCategoryArray& getServiceCategories() const;

    // Read it under the service's lock; a copy is safer across threads.
    const ResourceMap& getResources() const { return m_resources; }
    // The first in byte order whose name equals `name` with case ignored.
    AbstractResource* getResource(const std::string& name) const;

    // Called by the resources themselves.
    bool registerResource(AbstractResource* resource);
    bool unregisterResource(AbstractResource* resource);

    Poco::JSON::Object::Ptr toJSON(int expand) const override;
    Poco::JSON::Array::Ptr getDataAsJSON(int expand) const override { return getDataAsJSON(false, expand); }
    Poco::JSON::Array::Ptr getDataAsJSON(bool includeResourceData, int expand) const;

    // Loads the resources' own properties; once it succeeded it answers
    // false and does nothing. A failure clears every resource.
    bool initServiceResourcesfromJSON(const Poco::JSON::Array::Ptr& resources);
    bool isInitialisedFromJSON() const;
    void updateServiceId(const Poco::UUID& id);

protected:
    bool initFromJSON(const Poco::JSON::Object::Ptr& json);
    bool initResourcesFromJSON(const Poco::JSON::Array::Ptr& resources);
    bool initResourceFromJSON(const Poco::JSON::Object::Ptr& json);
    bool initResourceDataFromJSON(const std::string& name, const Poco::JSON::Array::Ptr& data);
    // A resource made on demand for a name that JSON loading meets; none here.
    virtual AbstractResource* createOptionalResource(const std::string&) { return nullptr; }

    bool addServiceCategory(const std::string& text);
    bool addPrivilege(const std::string& text);
    bool addVersion(const std::string& text);

private:
    AbstractResource* findResource(const std::string& name);

    template <typename A>
    bool addTo(A& array, const std::string& text);

    ResourceMap m_resources;
    Base::PropertyString m_description;
    Base::PropertyInteger m_port;
    Base::PropertyServiceCategoryArray m_serviceCategories;
    Base::PropertyStringArray m_privileges;
    Base::PropertyVersionArray m_versions;
    bool m_isInitialisedFromJSON = false;
    LocalReferenceResolver m_localResolver;
};

}  // namespace Data
}  // namespace Wexa

#endif
