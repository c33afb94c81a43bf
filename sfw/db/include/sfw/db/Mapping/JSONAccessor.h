#ifndef SFW_DB_MAPPING_JSONACCESSOR_H
#define SFW_DB_MAPPING_JSONACCESSOR_H

// The mapping code's way into the service database: select objects, create
// or update a mapped object from a JSON object built out of vehicle data,
// delete objects, keep references between mapped objects consistent, and
// report changes to the subscription machinery. Mapped objects are known by
// (mapping object id, service item index); the id mapper translates them
// to row ids and the reference table says who refers to whom. Every
// change is reported as a POST, deletions included. No lock of its own:
// the caller keeps it on the service's worker.

#include "Wexa/Mapping/MappingTypes.h"
#include "Wexa/Mapping/OperationResult.h"
#include "Wexa/Mapping/XObjectRefBase.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/SharedPtr.h>

#include <string>
#include <utility>
#include <vector>

namespace Poco {
namespace JSON {
class Object;
}
} // namespace Poco

namespace Wexa {
namespace Service {
class SubscriptionTrigger;
}

namespace Mapping {

class IDbObjectIdMapper;
class MappingServiceJSONDataCache;

class JSONAccessor {
public:
    using JsonObjectPtr = Poco::SharedPtr<Poco::JSON::Object>;
    using AttributeValuePairs = std::vector<std::pair<std::string, Poco::Dynamic::Var>>;

    JSONAccessor(MappingServiceJSONDataCache* cache, Service::SubscriptionTrigger* changeListener);
    virtual ~JSONAccessor();

    OperationResult::Enum selectXObject(XObjectId xObjectId, DBData::XObject& target) const;
    bool selectXObject(const std::string& service, const std::string& resource, const std::string& uuid,
                       DBData::XObject& target) const;
    // True when no database is attached.
    bool isJSONDataCacheAvailable() const;
    bool deleteXObject(const std::string& service, const std::string& resource, const DBData::XObject& object) const;
    bool getXObjectsWithAttributesOfValues(const std::string& service, const std::string& resource,
                                           std::vector<DBData::XObject::Ptr>& result,
                                           const AttributeValuePairs& pairs) const;
    bool getXObjectIdsWithAttributesOfValues(const std::string& service, const std::string& resource,
                                             std::vector<XObjectId>& result, const AttributeValuePairs& pairs) const;

    OperationResult::Enum updateCacheMappedXObjectWithJSON(const std::string& service, const std::string& resource,
                                                           Int32 objId, ServiceArrayIndexType_t serviceItemIndex,
                                                           const JsonObjectPtr& obj, const XObjectRefBase& refs,
                                                           IDbObjectIdMapper& idMapper, std::string& outUuid) const;
    OperationResult::Enum updateCacheMappedXObjectWithJSON(const std::string& service, const std::string& resource,
                                                           Int32 objId, const JsonObjectPtr& obj,
                                                           const XObjectRefBase& refs, IDbObjectIdMapper& idMapper,
                                                           std::string& outUuid) const;

    OperationResult::Enum findJSONOperationResult(IDbObjectIdMapper& idMapper, OperationResult::Enum selectOrInsert,
                                                  const std::string& service, const std::string& resource,
                                                  DBData::XObject object, OperationResult::Enum processing) const;
    bool resolveReferences(DBData::XObject& created, const JsonObjectPtr& obj, const XObjectRefBase& refs,
                           IDbObjectIdMapper& idMapper, bool updateParent) const;
    // Writes the row id under the record's attribute name; a second
    // reference to the same attribute makes the member an array.
    static bool setReference(const JsonObjectPtr& obj, Int32 objId, XObjectId xObjIdDestination,
                             const XObjectRefBase& refs, const XObjectRefBase::XObjectRefData& record);

    bool deleteXObjectWithReferences(const std::string& service, const std::string& resource,
                                     const DBData::XObject& object, const XObjectRefBase& refs,
                                     IDbObjectIdMapper& idMapper) const;
    bool triggerReferenceChangeAfterDelete(const DBData::XObject& deleted, const XObjectRefBase& refs,
                                           IDbObjectIdMapper& idMapper) const;
    void deleteXObjectAfterOperationFailed(IDbObjectIdMapper& idMapper, const std::string& service,
                                           const std::string& resource, DBData::XObject object) const;

    void triggerSubscription(const std::string& service, const std::string& resource, const JsonObjectPtr& obj,
                             const std::string& uuid, OperationResult::Enum result) const;
    void triggerSubscription(const std::string& service, const std::string& resource, const JsonObjectPtr& obj,
                             const std::string& uuid) const;
    void triggerSubscription(const std::string& service, const std::string& resource) const;

private:
    MappingServiceJSONDataCache* m_JSONDataCache;
    Service::SubscriptionTrigger* m_changeListener;
};

} // namespace Mapping
} // namespace Wexa

#endif
