// Selecting objects: copies of the stored objects, with their references
// resolved to a depth, and searches by attribute values.

#include "sfw/db/JSONDataCache/JSONDataCache.h"

#include "DbLog.h"

#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/AttributeIndex.h"
#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <set>

namespace Wexa {
namespace JSONDataCache {

namespace {

// The cap works only from above: a depth over kMaxSelectionDepth becomes that maximum, while a
// negative depth passes unchanged, because selectValues reads it as "default attributes only".
// Without the cap, objects that refer to each other would be followed for as many levels as the
// caller asked.
Poco::Int32 boundedSelectionDepth(Poco::Int32 depth)
{
    return std::min(depth, kMaxSelectionDepth);
}

}  // namespace

// A null stored pointer gives false and leaves the target untouched, so callers can hand over the
// result of a cache lookup without testing it first.
bool JSONDataCache::copyOut(const DBData::XObject::Ptr& stored, DBData::XObject& target) const
{
    if (!stored) {
        return false;
    }
    // copyFrom gives the copy array vectors of its own.
    target.copyFrom(*stored, true);
    return true;
}

DBData::XObject::Ptr JSONDataCache::selectXObject(DBData::DbId id, Poco::Int32 depth)
{
    DBData::XObject::Ptr object(new DBData::XObject(DBData::Element::Ptr()));
    if (!copyOut(m_xobjCache.get(id), *object)) {
        SFW_DB_DEBUG("Can not find XObject with ID " + std::to_string(id));
        return {};
    }
    // References are resolved in the copy's records, so the stored object keeps its plain UUID
    // texts.
    selectValues(*object, depth);
    return object;
}

DBData::XObject::Ptr JSONDataCache::selectXObject(const std::string& uuid, Poco::Int32 depth)
{
    DBData::XObject::Ptr object(new DBData::XObject(DBData::Element::Ptr()));
    if (!copyOut(m_xobjCache.get(uuid), *object)) {
        SFW_DB_DEBUG("Can not find XObject with UUID " + uuid);
        return {};
    }
    selectValues(*object, depth);
    return object;
}

DBData::XObject::Ptr JSONDataCache::selectXObject(const std::string& serviceName, const std::string& resourceName,
                                                  const std::string& uuid, Poco::Int32 depth)
{
    DBData::XObject::Ptr object(new DBData::XObject(DBData::Element::Ptr()));
    if (!selectXObjectByUUID(serviceName, resourceName, uuid, *object, depth, false)) {
        SFW_DB_DEBUG("Can not find XObject /" + serviceName + "/" + resourceName + "/" + uuid);
        return {};
    }
    return object;
}

bool JSONDataCache::selectXObjectByID(DBData::DbId id, DBData::XObject& target, Poco::Int32 depth,
                                      bool /*withConstraints*/)
{
    // The object is selected apart from the target and swapped in only on success, so a failed
    // call leaves the target as it was.
    DBData::XObject::Ptr object = selectXObject(id, depth);
    if (!object) {
        return false;
    }
    target.swap(*object);
    return true;
}

bool JSONDataCache::selectXObjectByUUID(const std::string& serviceName, const std::string& resourceName,
                                        const std::string& uuid, DBData::XObject& target, Poco::Int32 depth,
                                        bool /*withConstraints*/)
{
    const DBData::Element::Ptr element = selectElement(serviceName, resourceName);
    if (!element) {
        SFW_DB_DEBUG("Can not find element info for resource " + serviceName + "/" + resourceName + " not found.");
        return false;
    }
    // The UUID alone finds the object, whatever its resource. The element check that follows makes
    // a UUID belonging to another resource count as not found.
    DBData::XObject::Ptr object = selectXObject(uuid, depth);
    // The element type itself decides: types whose row ids were never set
    // would all compare equal by id.
    if (!object || object->getElement().get() != element.get()) {
        SFW_DB_DEBUG("Can not find element " + serviceName + "/" + resourceName + "/" + uuid);
        return false;
    }
    target.swap(*object);
    return true;
}

// Recurses through selectXObject with one level less each time. With depth 1, this object's
// references become objects selected at depth 0, and their references become objects selected at
// depth -1, which keep only their default attributes. Because the depth falls at each step,
// objects that refer to each other still come to an end.
void JSONDataCache::selectValues(DBData::XObject& object, Poco::Int32 depth)
{
    const Poco::Int32 bounded = boundedSelectionDepth(depth);
    // A copy of the list: pruning a dangling reference writes to the store,
    // never to this list, but the records stay shared with the object.
    const DBData::AttributeValueList records = object.getAttributeValues();
    for (DBData::AttributeValuePtr record : records) {
        if (!record) {
            throw Poco::BugcheckException("null attribute value record", __FILE__, __LINE__);
        }
        if (record->getDBID() == DBData::INVALID_DBID) {
            throw Poco::BugcheckException("Invalid AttributeValue instance", __FILE__, __LINE__);
        }
        // At a negative depth a non-default reference is cleared here and never looked up, which
        // is where the recursion stops.
        if (bounded < 0 && !DBData::Attribute::isDefaultAttribute(record->getName())) {
            record->clear();
            continue;
        }
        if (!record->hasValue() || record->getType() != DBData::AttrType_Object) {
            continue;
        }
        if (record->isArray()) {
            resolveArrayReference(object, *record, bounded);
        } else {
            resolveScalarReference(object, *record, bounded);
        }
    }
}

// Replaces the array of UUIDs by a new array of the referenced objects in the same order, leaving
// out those that can't be found. A value that can't be read as an array of texts, or an empty one,
// is only cleared in the copy.
void JSONDataCache::resolveArrayReference(DBData::XObject& /*object*/, DBData::AttributeValue& record,
                                          Poco::Int32 depth)
{
    std::vector<std::string> uuids;
    if (!record.extractArray(uuids) || uuids.empty()) {
        record.clear();
        return;
    }
    DBData::AttributeValue::ValueArrayPtr found(new DBData::AttributeValue::ValueArray);
    found->reserve(uuids.size());
    for (const std::string& uuid : uuids) {
        const DBData::XObject::Ptr referenced = selectXObject(uuid, depth - 1);
        if (referenced) {
            found->push_back(referenced);
        }
    }
    // The record must hold the found objects before the update below, which takes the references
    // to store from the record's own value. If one of three UUIDs dangles, two are written back;
    // if none resolves, the array is empty and the stored value is removed, which the true
    // argument permits.
    record.getValue() = found;
    if (found->size() < uuids.size()) {
        // Keep in the store only the references that still resolve.
        updateCacheArrayAttributeValueById(record, true);
    }
}

// A found object takes the place of its UUID in the copy. A dangling reference is removed from
// both the copy and the store, so the next selection doesn't look it up again.
void JSONDataCache::resolveScalarReference(DBData::XObject& object, DBData::AttributeValue& record,
                                           Poco::Int32 depth)
{
    const std::string uuid = record.getValue().extract<std::string>();
    const DBData::XObject::Ptr referenced = selectXObject(uuid, depth - 1);
    if (referenced) {
        record.getValue() = referenced;
        return;
    }
    SFW_DB_ERROR("Failed to retrieve references for " + object.getId().toString() + " attribute " +
                       record.getName());
    // Clearing comes first because the update writes what the record holds: without a value it
    // becomes a removal, and the true argument allows that.
    record.clear();
    updateCacheAttributeValueById(record, true);
}

// Finds the objects that match all the pairs whose attribute has an index, using the indexes alone
// and loading no object. The result is true with an empty list when nothing matches; on false, ids
// is left unchanged.
bool JSONDataCache::selectXObjectIDsWithAttributesOfValues(const std::string& serviceName,
                                                           const std::string& resourceName,
                                                           std::vector<DBData::DbId>& ids,
                                                           const AttributeValuePairs& pairs) const
{
    if (pairs.empty()) {
        sfw_db::logRaw(Poco::Message::PRIO_WARNING, __FILE__, __LINE__,
                             "Warning: Don't use this function with empty parameters!");
        return false;
    }
    const DBData::Element::Ptr element = selectElement(serviceName, resourceName);
    if (!element) {
        SFW_DB_ERROR("Element for resource /" + serviceName + "/" + resourceName + " not found.");
        return false;
    }
    // Tells "no index consulted yet" apart from "no object matches so far". An empty result can't
    // serve for that, since a later pair would then refill a list that must stay empty.
    bool first = true;
    std::vector<DBData::DbId> result;
    for (const auto& pair : pairs) {
        const auto it = element->getIndexes().find(pair.first);
        if (it == element->getIndexes().end() || !it->second) {
            SFW_DB_WARN("JSONDataCache::selectXObjectIDsWithAttributesOfValues: attribute name " +
                              pair.first + " not known.");
            continue;
        }
        const DBData::Index::IndexGroup entries = it->second->find(pair.second);
        if (first) {
            first = false;
            result.clear();
            for (const auto& entry : entries) {
                result.push_back(entry.getXObjId());
            }
            continue;
        }
        std::set<DBData::DbId> matching;
        for (const auto& entry : entries) {
            matching.insert(entry.getXObjId());
        }
        // Narrows the candidates and keeps the order given by the first index. With candidates 3,
        // 5, 8 and a second pair matching 5, 8, 9, the list becomes 5, 8.
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&matching](DBData::DbId id) { return matching.count(id) == 0; }),
                     result.end());
    }
    if (!first) {
        ids = std::move(result);
    }
    return true;
}

}  // namespace JSONDataCache
}  // namespace Wexa
