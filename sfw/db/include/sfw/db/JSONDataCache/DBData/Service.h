#ifndef SFW_DB_DBDATA_SERVICE_H
#define SFW_DB_DBDATA_SERVICE_H

// A service of the database: its resources by name (case-sensitive), port,
// visibility, texts and lists. Copying copies every field and shares the
// resources.

#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/XObjectBase.h"

#include <Poco/SharedPtr.h>
#include <Poco/Types.h>

#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace DBData {

enum _ServiceVisibility : Poco::UInt32 { ServiceVisibility_Default = 0, ServiceVisibility_Localhost = 1 };
using ServiceVisibility_t = _ServiceVisibility;

using ResourceMap = std::map<std::string, ResourcePtr>;

class Service : public XObjectBase {
public:
    using Ptr = Poco::SharedPtr<Service>;
    using TextList = std::vector<Poco::SharedPtr<std::string>>;

    Service() = default;
    Service(const Service&) = default;
    Service& operator=(const Service&) = default;
    ~Service() override;

    const ResourceMap& getResources() const { return resources; }
    // Null when there is no resource of exactly that name.
    ResourcePtr getResource(const std::string& name) const;
    // A null pointer changes nothing, a resource of another service throws
    // Poco::BugcheckException "Can not add resource with different parent",
    // and a taken name keeps the earlier resource.
    void addResource(const ResourcePtr& resource);
    // Forgets the resource of that name (an absent name changes nothing);
    // the resource itself is left as it is.
    void removeResource(const std::string& name) { resources.erase(name); }

    Poco::UInt16 getPort() const { return port; }
    void setPort(Poco::UInt16 value) { port = value; }
    ServiceVisibility_t getVisibility() const { return visibility; }
    void setVisibility(ServiceVisibility_t value) { visibility = value; }

    const std::string& getDescription() const { return description; }
    void setDescription(const std::string& text) { description = text; }
    void setDescription(std::string&& text) { description = std::move(text); }
    void setDescription(const char* text) { description = text; }
    const std::string& getSpec() const { return schema; }
    void setSpec(const std::string& text) { schema = text; }
    void setSpec(std::string&& text) { schema = std::move(text); }
    void setSpec(const char* text) { schema = text; }

    const TextList& getPrivileges() const { return privileges; }
    void setPrivileges(const TextList& list) { privileges = list; }
    void setPrivileges(TextList&& list) { privileges = std::move(list); }
    const TextList& getServiceCategories() const { return serviceCategories; }
    bool setServiceCategories(const TextList& list)
    {
        serviceCategories = list;
        return true;
    }
    bool setServiceCategories(TextList&& list)
    {
        serviceCategories = std::move(list);
        return true;
    }
    const TextList& getVersions() const { return versions; }
    void setVersions(const TextList& list) { versions = list; }
    void setVersions(TextList&& list) { versions = std::move(list); }

private:
    ResourceMap resources;
    std::string description;
    Poco::UInt16 port = 0;
    ServiceVisibility_t visibility = ServiceVisibility_Default;
    TextList privileges;
    TextList serviceCategories;
    TextList versions;
    std::string schema;
};

using ServiceMap = std::map<std::string, Service::Ptr>;

}  // namespace DBData
}  // namespace Wexa

#endif
