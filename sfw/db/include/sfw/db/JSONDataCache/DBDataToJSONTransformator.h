#ifndef SFW_DB_JSONDATACACHE_DBDATATOJSONTRANSFORMATOR_H
#define SFW_DB_JSONDATACACHE_DBDATATOJSONTRANSFORMATOR_H

// Rows of the service database as the JSON bodies of query answers: the
// service list of the root, one service with its resources, one object,
// the objects of a resource. Stateless; it never reads the cache: object
// references arrive already resolved by the cache's selection, and are
// only walked here.
//
// Objects are built without key-order preservation, so every serialised
// object lists its members in ascending byte order of their names.
// Expansion: at depth d a reference is rendered at d - 1; an object at a
// negative depth keeps only "id", "uri" and "name". Depths above
// kMaxExpansionDepth are rendered as that depth, which bounds the walk even
// for rows that refer to themselves.

#include <Poco/Dynamic/Var.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Poco {
namespace JSON {
class Array;
class Object;
}  // namespace JSON
}  // namespace Poco

namespace Wexa {
namespace DBData {
class Service;
class XObject;
}  // namespace DBData

namespace JSONDataCache {

class DBDataToJSONTransformator {
public:
    using JsonObjectPtr = Poco::SharedPtr<Poco::JSON::Object>;
    using ServiceList = std::vector<Poco::SharedPtr<DBData::Service>>;
    using XObjectList = std::vector<Poco::SharedPtr<DBData::XObject>>;

    static constexpr int32_t kMaxExpansionDepth = 8;

    // "status" "ok" and "data": one entry per service in the given order.
    // Poco::NullPointerException for a null output, service or list entry.
    static bool transformServicesToJSONObject(const ServiceList& services, JsonObjectPtr& out,
                                              const std::string& baseUrl);
    // "status", "timestamp", "data" (the resources in name order) and, with
    // addServiceObject, "service".
    static bool transformToServiceQueryAnswer(const DBData::Service& service, JsonObjectPtr& out,
                                              bool addServiceObject, const std::string& baseUrl);
    // False, target untouched, for an object without attribute values.
    // Poco::BugcheckException "Corrupt XObject in Database. UUID mismatch!"
    // when a stored "id" is not the object's UUID.
    static bool transformXObjectToJSONObject(const DBData::XObject& object, Poco::JSON::Object& target,
                                             int32_t expand);
    // False, and the target emptied, when any object fails; null entries
    // are skipped.
    static bool transformXObjectsToJSONArray(const XObjectList& objects, Poco::JSON::Array& target, int32_t expand);

private:
    static bool handleAttributeValue(uint32_t type, const std::string& name, bool isArray,
                                     const Poco::Dynamic::Var& stored, int32_t expand, Poco::Dynamic::Var& out);

    DBDataToJSONTransformator() = delete;
};

}  // namespace JSONDataCache

// "id", "uri" and "name": the members that make an object's reference form.
bool isXObjAttribute(const std::string& name);

}  // namespace Wexa

#endif
