#ifndef SFW_DB_DBDATA_ELEMENT_H
#define SFW_DB_DBDATA_ELEMENT_H

// The element type of a resource: the attribute definitions of its objects,
// one index per attribute, the endpoints of the object level and the
// registry of the ids and UUIDs of the objects that exist. The objects
// themselves live in the object cache.

#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/AttributeIndex.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/OwnerThread.h"
#include "sfw/db/JSONDataCache/DBData/aDBTableEntry.h"

#include <Poco/SharedPtr.h>
#include <Poco/UUID.h>

#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace DBData {

class Resource;
class XObject;
class UUID;
class AttributeValue;

using AttributeMap = std::map<std::string, Attribute::Ptr>;
using AttributeIndexMap = std::map<std::string, IAttributeIndex::Ptr>;

class Element : public aDBTableEntry {
public:
    using Ptr = Poco::SharedPtr<Element>;
    using XObjectIdMap = std::map<Poco::UUID, DbId>;
    using XObjectUuidMap = std::map<DbId, Poco::UUID>;

    // Bound to its resource for life; the resource must outlive it.
    explicit Element(Resource& parent);
    ~Element() override;

    const Resource& getResource() const { return parent; }
    const std::string& getName() const { return name; }
    void setName(const std::string& text) { name = text; }
    void setName(const char* text) { name = text; }
    const EndpointList& getEndpoints() const { return endpoints; }
    void setEndpoints(const EndpointList& list) { endpoints = list; }
    void setEndpoints(EndpointList&& list) { endpoints = std::move(list); }

    const AttributeMap& getAttributes() const { return attributes; }
    // Replaces the definitions and makes one index per attribute. An
    // attribute whose definition keeps name, type and array flag keeps the
    // entries of the objects already indexed; a null definition throws
    // Poco::BugcheckException.
    void setAttributes(const AttributeMap& map);
    void setAttributes(AttributeMap&& map);
    const AttributeIndexMap& getIndexes() const { return attributeIndexMaps; }

    bool hasXObject(const DbId& id) const;
    // The registered id, or -1; Poco::SyntaxException for a text that is no
    // UUID (the empty text is the null UUID).
    DbId getXObjectId(const Poco::UUID& uuid) const;
    DbId getXObjectId(const UUID& uuid) const;
    DbId getXObjectId(const std::string& uuid) const;
    const XObjectUuidMap& getXObjectIds() const { return xobjects; }
    // In ascending UUID order.
    std::vector<DbId> getAllXObjectIds() const;
    bool addXObject(const XObject& object);
    void removeXObject(const DbId& id);

    // Forward to the index of the value's attribute; false when there is none.
    bool updateIndex(const AttributeValue& attrValue, const Poco::Dynamic::Var& value);
    bool removeFromIndex(const AttributeValue& attrValue);

    // Hands the registry and the indexes to another owning thread.
    void releaseOwner() const;

private:
    std::string name;
    Resource& parent;
    XObjectIdMap xobjectIds;
    XObjectUuidMap xobjects;
    AttributeMap attributes;
    AttributeIndexMap attributeIndexMaps;
    EndpointList endpoints;
    OwnerThread m_owner;
};

}  // namespace DBData
}  // namespace Wexa

#endif
