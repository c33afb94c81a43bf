#ifndef SFW_DB_DATAACCESS_DBDATAACCESSPOINT_H
#define SFW_DB_DATAACCESS_DBDATAACCESSPOINT_H

// The data-access interface of a framework service over its JSON data
// cache. Reads hand out views bound to the cache (service and resource
// views are built once and kept: services or resources added later are not
// seen). Writes are checked whole on a private copy first; only when every
// new value is valid are the changed ones written, value by value. A failed
// insert leaves no trace; an update that fails while writing keeps the
// values written before the failing one.
//
// No lock, and reads fill the kept views: every call, reads included, is
// made from the thread that owns the cache.

#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"
#include "sfw/rest/Data/Attribute.h"
#include "sfw/service/DataAccess/ServiceDataAccessPoint.h"

#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace JSONDataCache {
class JSONDataCache;
}

namespace Service {

class DBDataAccessPoint : public ServiceDataAccessPoint {
public:
    using ServiceDataAccessPoint::deleteElement;
    using ServiceDataAccessPoint::updateElement;

    // The cache must outlive the access point.
    explicit DBDataAccessPoint(JSONDataCache::JSONDataCache& cache);
    ~DBDataAccessPoint() override;

    Data::ServiceBase::Ptr getService(const std::string& name) const override;
    ServiceCollection getServices() const override;
    Data::ResourceBase::Ptr getResource(const std::string& service, const std::string& resource) const override;
    ResourceCollection getResources(const std::string& service) const override;
    Data::ElementBase::Ptr getElement(Data::XObjectId id) const override;
    Data::ElementBase::Ptr getElement(const Poco::URI& uri) const override;
    Data::ElementBase::Ptr getElement(const std::string& service, const std::string& resource,
                                      const Poco::UUID& uuid) const override;
    Data::ElementBase::Ptr getElement(const std::string& service, const std::string& resource,
                                      const std::string& uuid) const override;
    Data::ElementCollection getElements(const std::string& service, const std::string& resource) const override;

    UpdateResult insertElement(const Data::ElementBase& obj) override;
    UpdateResult insertElement(const Poco::URI& uri, const Poco::JSON::Object::Ptr& obj) override;
    UpdateResult insertElement(const std::string& service, const std::string& resource,
                               const Poco::JSON::Object::Ptr& obj) override;

    UpdateResult updateElement(const Data::ElementBase& obj) override;
    UpdateResult updateElement(Data::XObjectId id, const Poco::JSON::Object::Ptr& values) override;
    UpdateResult updateElement(const std::string& service, const std::string& resource, const std::string& uuid,
                               const Poco::JSON::Object::Ptr& values) override;

    UpdateResult deleteElement(const Data::ElementBase& obj) override;

private:
    void loadServices() const;
    void loadResources(const std::string& serviceName) const;
    UpdateResult insertWith(const std::string& service, const std::string& resource,
                            const Data::AttributeMap* attributes, const Poco::JSON::Object::Ptr& json);
    UpdateResult updateWith(DBData::XObject& working, const Data::AttributeMap* attributes,
                            const Poco::JSON::Object::Ptr& json);

    JSONDataCache::JSONDataCache& m_cache;
    mutable std::vector<Data::ServiceBase::Ptr> m_serviceList;
    mutable std::map<std::string, std::vector<Data::ResourceBase::Ptr>> m_resourceList;
};

}  // namespace Service

// The steps of a write, on the working copy of an object.
bool addToUpdateList(DBData::AttributeValueList& list, const DBData::AttributeValuePtr& value,
                     const Poco::Dynamic::Var& newValue);
UpdateResult createUpdateList(DBData::AttributeValueList& list, DBData::XObject& object,
                              const Data::AttributeMap& attributes);
UpdateResult createUpdateList(DBData::AttributeValueList& list, DBData::XObject& object,
                              const Poco::JSON::Object::Ptr& json);
UpdateResult updateAttributes(const DBData::AttributeValueList& list, JSONDataCache::JSONDataCache& cache);

}  // namespace Wexa

#endif
