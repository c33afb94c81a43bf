#ifndef SFW_DB_DATAACCESS_RESOURCEACCESS_H
#define SFW_DB_DATAACCESS_RESOURCEACCESS_H

// One resource definition seen as a REST resource: "name", "id", "uri"
// ("/" + service + "/" + the resource's UUID) and "description", fixed at
// construction, and its element objects as element views selected from the
// cache at depth 1.

#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/rest/Data/GenericObject.h"

#include <string>

namespace Wexa {
namespace JSONDataCache {
class JSONDataCache;
}

namespace Service {
namespace DataAccess {

class ResourceAccess : public Data::GenericObject<Data::ResourceBase> {
public:
    // Poco::NullPointerException "Invalid resource pointer" for a missing
    // resource or one without element type.
    ResourceAccess(const DBData::Resource::Ptr& resource, const std::string& serviceName,
                   JSONDataCache::JSONDataCache& cache);
    ~ResourceAccess() override;

    std::string getDescription() const override;
    const std::string& getSpecification() const override;
    bool hasElement(Data::XObjectId elementId) const override;
    // Null when the element type does not hold the id.
    Data::ElementBase::Ptr getElement(Data::XObjectId elementId) const override;
    // Poco::NotFoundException when one of the element type's objects cannot
    // be selected.
    Data::ElementCollection getElements() const override;

    DBData::Resource::Ptr getBase() const { return m_base; }

private:
    void initAttributes();
    const DBData::Element& element() const;

    std::string m_serviceName;
    DBData::Resource::Ptr m_base;
    JSONDataCache::JSONDataCache* m_cache;
};

}  // namespace DataAccess
}  // namespace Service
}  // namespace Wexa

#endif
