/*
 * Writes mapped objects, given as JSON, into the data cache and reports the outcome to a change
 * listener. An update finds the row of an object id through the id mapper or inserts a new one,
 * lets the cache process the JSON and merges both results into one. References are stored as row
 * ids in attributes: a new row first receives the ids of the rows it points to, and once it is
 * stored, the rows that point to it are updated. The cache pointer is used unchecked, so callers
 * have to make sure it is set, while a null listener only means that nothing is reported.
 */
#include "sfw/db/Mapping/JSONAccessor.h"

#include "DbLog.h"
#include "Wexa/Mapping/IAttributeIdent.h"
#include "Wexa/Mapping/IDbObjectIdMapper.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"
#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

namespace Wexa {
namespace Mapping {

using DataLayer::JSONProcessingContext;
using DBData::XObject;

namespace json_accessor {

// Every report to the listener carries this type, whether a row was created, updated or deleted,
// so it does not tell these cases apart.
constexpr Command::HttpRequest::RequestType kReportType = Command::HttpRequest::POST;

void logFatal(const std::string& text) { SFW_DB_FATAL(text); }

} // namespace json_accessor

JSONAccessor::JSONAccessor(MappingServiceJSONDataCache* cache, Service::SubscriptionTrigger* changeListener)
    : m_JSONDataCache(cache), m_changeListener(changeListener)
{
    if (m_changeListener == nullptr) {
        json_accessor::logFatal("missing app service CarDataChangeListener");
    }
}

JSONAccessor::~JSONAccessor() = default;

// True means that the cache pointer is null. Callers treat true as the reason to stop.
bool JSONAccessor::isJSONDataCacheAvailable() const { return m_JSONDataCache == nullptr; }

OperationResult::Enum JSONAccessor::selectXObject(XObjectId xObjectId, XObject& target) const
{
    return m_JSONDataCache->selectXObject(xObjectId, target);
}

bool JSONAccessor::selectXObject(const std::string& service, const std::string& resource, const std::string& uuid,
                                 XObject& target) const
{
    return m_JSONDataCache->selectXObjectByUUID(service, resource, uuid, target, 0, false);
}

// The UUID alone selects the row; service and resource play no part.
bool JSONAccessor::deleteXObject(const std::string&, const std::string&, const XObject& object) const
{
    return m_JSONDataCache->deleteXObject(object.getId().toString());
}

bool JSONAccessor::getXObjectsWithAttributesOfValues(const std::string& service, const std::string& resource,
                                                     std::vector<XObject::Ptr>& result,
                                                     const AttributeValuePairs& pairs) const
{
    return m_JSONDataCache->getXObjectsWithAttributesOfValues(service, resource, result, pairs);
}

bool JSONAccessor::getXObjectIdsWithAttributesOfValues(const std::string& service, const std::string& resource,
                                                       std::vector<XObjectId>& result,
                                                       const AttributeValuePairs& pairs) const
{
    return m_JSONDataCache->selectXObjectIDsWithAttributesOfValues(service, resource, result, pairs);
}

OperationResult::Enum
JSONAccessor::updateCacheMappedXObjectWithJSON(const std::string& service, const std::string& resource, Int32 objId,
                                               const JsonObjectPtr& obj, const XObjectRefBase& refs,
                                               IDbObjectIdMapper& idMapper, std::string& outUuid) const
{
    // Objects without an index of their own are stored under index 0, which is also the index the
    // reference lookups below use.
    return updateCacheMappedXObjectWithJSON(service, resource, objId, 0, obj, refs, idMapper, outUuid);
}

// Creates or updates the row that belongs to objId and serviceItemIndex. outUuid stays untouched
// if the row can be neither selected nor inserted; after that it is set even if processing fails
// and a new row is removed again.
OperationResult::Enum JSONAccessor::updateCacheMappedXObjectWithJSON(
    const std::string& service, const std::string& resource, Int32 objId, ServiceArrayIndexType_t serviceItemIndex,
    const JsonObjectPtr& obj, const XObjectRefBase& refs, IDbObjectIdMapper& idMapper, std::string& outUuid) const
{
    XObject object(nullptr);
    OperationResult::Enum selectOrInsert = OperationResult::ErrorOnUpdate;
    XObjectId known = DBData::INVALID_DBID;
    if (idMapper.getXObjIdItemByObjId(objId, serviceItemIndex, known)) {
        object.setDBID(known);
        selectOrInsert = m_JSONDataCache->selectXObjectWithoutConstraints(service, resource, known, object);
        // For a known row, ObjectUpdated is the answer that means "found". A mapping whose row
        // cannot be selected ends in an error; no replacement row is inserted.
        if (selectOrInsert != OperationResult::ObjectUpdated) {
            SFW_DB_ERROR("Failed to select XObject: " + std::to_string(known));
            return OperationResult::ErrorOnUpdate;
        }
    } else {
        selectOrInsert = m_JSONDataCache->insertXObject(service, resource, object);
        if (selectOrInsert != OperationResult::ObjectCreated) {
            SFW_DB_ERROR("Failed to insert XObject: " + service + "." + resource + " object id " +
                         std::to_string(objId) + " index " + std::to_string(serviceItemIndex));
            return OperationResult::ErrorOnUpdate;
        }
        // Has to happen before the references are resolved, since resolveReferences() finds the
        // object id by looking up the new row id in the mapper.
        idMapper.addXObjId(objId, object.getDBID(), serviceItemIndex);
    }
    outUuid = object.getId().toString();
    // A null obj becomes an empty object, so the steps below can use input without a check.
    // Otherwise input shares the caller's object, and references added to it show up there too.
    const JsonObjectPtr input = obj ? obj : JsonObjectPtr(new Poco::JSON::Object);
    // The ids of the rows this object points to are added to the JSON before it is processed, so
    // they are stored together with its other attributes. Known rows skip this step.
    if (selectOrInsert == OperationResult::ObjectCreated) {
        resolveReferences(object, input, refs, idMapper, false);
    }
    const OperationResult::Enum processing = m_JSONDataCache->processJSONValues(JSONProcessingContext::InputContext_IPC,
                                                                                service, resource, object, input.get());
    const OperationResult::Enum result =
        findJSONOperationResult(idMapper, selectOrInsert, service, resource, object, processing);
    triggerSubscription(service, resource, input, outUuid, result);
    // Rows that point to this one are changed only after the new row has been kept. Done earlier,
    // they could hold the id of a row that a failed processing step deletes again.
    if (selectOrInsert == OperationResult::ObjectCreated && result == OperationResult::ObjectCreated) {
        resolveReferences(object, input, refs, idMapper, true);
    }
    return result;
}

// Merges the result of finding or inserting the row with that of processing its values. A known
// row passes on ObjectUpdated and ObjectUnchanged. A new row yields ObjectCreated only if
// processing gave ObjectUpdated; for example, ObjectCreated with ObjectUnchanged becomes
// ErrorOnUpdate.
OperationResult::Enum JSONAccessor::findJSONOperationResult(IDbObjectIdMapper& idMapper,
                                                            OperationResult::Enum selectOrInsert,
                                                            const std::string& service, const std::string& resource,
                                                            XObject object, OperationResult::Enum processing) const
{
    if (selectOrInsert == OperationResult::ObjectUpdated) {
        if (processing == OperationResult::ObjectUpdated || processing == OperationResult::ObjectUnchanged) {
            return processing;
        }
        return OperationResult::ErrorOnUpdate;
    }
    if (selectOrInsert == OperationResult::ObjectCreated) {
        switch (processing) {
        case OperationResult::ObjectUpdated:
            return OperationResult::ObjectCreated;
        case OperationResult::ObjectUnchanged:
            SFW_DB_ERROR("XObject " + object.getId().toString() + " was created but has no changes in attributes!");
            // A new row that took no attribute value is not kept, so input without usable values
            // leaves neither a row nor a mapping behind.
            deleteXObjectAfterOperationFailed(idMapper, service, resource, object);
            return OperationResult::ErrorOnUpdate;
        case OperationResult::ErrorOnUpdate:
            deleteXObjectAfterOperationFailed(idMapper, service, resource, object);
            SFW_DB_TRACE("Created object deleted.");
            return OperationResult::ErrorOnUpdate;
        default:
            return OperationResult::ErrorOnUpdate;
        }
    }
    SFW_DB_ERROR("Unexpected return value of selectOrInsertXObject.");
    return OperationResult::ErrorOnUpdate;
}

void JSONAccessor::deleteXObjectAfterOperationFailed(IDbObjectIdMapper& idMapper, const std::string& service,
                                                     const std::string& resource, XObject object) const
{
    if (!deleteXObject(service, resource, object)) {
        SFW_DB_ERROR("Failed to clean up newly created xobject " + object.getId().toString());
    }
    // Removed even if the row could not be deleted, so a later update of the same object id
    // inserts a new row and does not pick up the failed one.
    idMapper.delXObjId(object.getDBID());
}

// Adds a row id to the attribute named by the record and lets it grow from a number to an array.
// Starting without the attribute, id 7 gives 7, then id 9 gives [7,9], and id 12 is appended to
// that array. The record's pointingFromObjectData must not be null.
bool JSONAccessor::setReference(const JsonObjectPtr& target, Int32, XObjectId xObjIdDestination, const XObjectRefBase&,
                                const XObjectRefBase::XObjectRefData& record)
{
    // Copies only the pointer, so the changes below reach the caller's object.
    JsonObjectPtr obj = target;
    const std::string name = record.pointingFromObjectData->getAttributeName();
    if (!obj->has(name)) {
        obj->set(name, Poco::Int64(xObjIdDestination));
        return true;
    }
    const Poco::Dynamic::Var current = obj->get(name);
    Poco::JSON::Array::Ptr list;
    if (current.type() == typeid(Poco::JSON::Array::Ptr)) {
        list = current.extract<Poco::JSON::Array::Ptr>();
    } else if (current.isEmpty()) {
        // A member that is present but empty counts as an array without elements, so the result is
        // an array with one id, not a plain number.
        SFW_DB_ERROR("Empty value used to set references!");
        list = new Poco::JSON::Array;
    } else {
        list = new Poco::JSON::Array;
        list->add(current.extract<Poco::Int64>()); // any other kind: Poco::BadCastException
    }
    list->add(Poco::Int64(xObjIdDestination));
    obj->set(name, list);
    return true;
}

// Handles one direction of the references per call. With updateParent false it writes the ids of
// the rows that "created" points to into obj; with true it leaves obj alone and stores the id of
// "created" in each row that points to it. Both directions come from the same dependency list and
// are told apart by whether pointingToId is the object's own id.
bool JSONAccessor::resolveReferences(XObject& created, const JsonObjectPtr& obj, const XObjectRefBase& refs,
                                     IDbObjectIdMapper& idMapper, bool updateParent) const
{
    Int32 ownId = 0;
    ServiceArrayIndexType_t ownIndex = 0;
    if (!idMapper.getObjIdItemByXObjId(created.getDBID(), ownId, ownIndex)) {
        return false;
    }
    bool outcome = true;
    for (const XObjectRefBase::XObjectRefData* record : refs.getDependencyInfos(ownId)) {
        if (record == nullptr || record->pointingFromObjectData == nullptr) {
            continue;
        }
        if (!updateParent) {
            if (record->pointingToId == ownId) {
                continue;
            }
            XObjectId target = DBData::INVALID_DBID;
            // The target may not have been mapped yet. The reference is then left out here and can
            // be added when the target is created, as that call updates the rows pointing to it.
            if (!idMapper.getXObjIdItemByObjId(record->pointingToId, 0, target)) {
                SFW_DB_DEBUG("No xObjId found for objId: " + std::to_string(record->pointingToId));
                outcome = false;
                continue;
            }
            outcome = setReference(obj, ownId, target, refs, *record);
            continue;
        }
        if (record->pointingToId != ownId) {
            continue;
        }
        const IAttributeIdent& from = *record->pointingFromObjectData;
        XObjectId referring = DBData::INVALID_DBID;
        if (!idMapper.getXObjIdItemByObjId(from.getObjectId(), 0, referring)) {
            SFW_DB_DEBUG("No xObjId found for objId: " + std::to_string(from.getObjectId()));
            outcome = false;
            continue;
        }
        XObject parent(nullptr);
        if (!m_JSONDataCache->selectXObjectByID(referring, parent, 0, false)) {
            SFW_DB_ERROR("No attribute values found.");
            outcome = false;
            continue;
        }
        // Starts empty for each parent, so setReference() stores a plain number and the parent is
        // processed with this one attribute only.
        const JsonObjectPtr update(new Poco::JSON::Object);
        setReference(update, ownId, created.getDBID(), refs, *record);
        // Anything but ErrorOnUpdate counts as success, so a parent that already held the id is
        // reported to the listener as well.
        if (m_JSONDataCache->processJSONValues(JSONProcessingContext::InputContext_IPC, from.getServiceName(),
                                               from.getResourceName(), parent,
                                               update.get()) != OperationResult::ErrorOnUpdate) {
            if (m_changeListener != nullptr) {
                m_changeListener->changedElement(json_accessor::kReportType, from.getServiceName(),
                                                 from.getResourceName(), parent.getId().toString(), update.get());
            }
            outcome = true;
        } else {
            SFW_DB_ERROR("processing attribute values with point to xObjId: " + std::to_string(created.getDBID()) +
                         " objId: " + std::to_string(record->pointingToId) + " failed.");
            outcome = false;
        }
    }
    return outcome;
}

// Deletes the row first and reports afterwards, so a failed deletion triggers no report. The
// mapper entry of the object has to exist until this method returns, because the last step needs
// it; the caller removes it.
bool JSONAccessor::deleteXObjectWithReferences(const std::string& service, const std::string& resource,
                                               const XObject& object, const XObjectRefBase& refs,
                                               IDbObjectIdMapper& idMapper) const
{
    if (!deleteXObject(service, resource, object)) {
        return false;
    }
    if (m_changeListener != nullptr) {
        // The null content goes with the element that no longer exists; the second report tells
        // that the collection has changed too.
        m_changeListener->changedElement(json_accessor::kReportType, service, resource, object.getId().toString(),
                                         nullptr);
        m_changeListener->changedResourceCollection(json_accessor::kReportType, service, resource, nullptr);
    }
    // Its result is not passed on: once the row is gone the deletion counts as done, even if a
    // referring row could not be read.
    triggerReferenceChangeAfterDelete(object, refs, idMapper);
    return true;
}

// Reports each row that pointed to the deleted object as changed. It writes nothing to those rows;
// they are selected only to get their UUID. Without a mapper entry for the deleted row the answer
// is false and nothing is reported.
bool JSONAccessor::triggerReferenceChangeAfterDelete(const XObject& deleted, const XObjectRefBase& refs,
                                                     IDbObjectIdMapper& idMapper) const
{
    Int32 ownId = 0;
    ServiceArrayIndexType_t ownIndex = 0;
    if (!idMapper.getObjIdItemByXObjId(deleted.getDBID(), ownId, ownIndex)) {
        return false;
    }
    bool answer = true;
    for (const XObjectRefBase::XObjectRefData* record : refs.getDependencyInfos(ownId)) {
        if (record == nullptr || record->pointingFromObjectData == nullptr || record->pointingToId != ownId) {
            continue;
        }
        const IAttributeIdent& from = *record->pointingFromObjectData;
        XObjectId referring = DBData::INVALID_DBID;
        // A referring object that has no row yet has nothing to report, so this is not counted as
        // a failure.
        if (!idMapper.getXObjIdItemByObjId(from.getObjectId(), 0, referring)) {
            continue;
        }
        XObject parent(nullptr);
        if (!m_JSONDataCache->selectXObjectByID(referring, parent, 0, false)) {
            SFW_DB_ERROR("No attribute values found.");
            answer = false;
            continue;
        }
        if (m_changeListener != nullptr) {
            // Passed by address and gone after this block, so the pointer is valid only during the
            // call. Unlike the null used for the deleted element, it stands for an element that
            // still exists.
            const Poco::JSON::Object empty;
            m_changeListener->changedElement(json_accessor::kReportType, from.getServiceName(), from.getResourceName(),
                                             parent.getId().toString(), &empty);
        }
    }
    return answer;
}

// Chooses the report by result: a changed object is reported as an element with its JSON, a new
// one as a change of its collection. ObjectUnchanged and ErrorOnUpdate report nothing.
void JSONAccessor::triggerSubscription(const std::string& service, const std::string& resource,
                                       const JsonObjectPtr& obj, const std::string& uuid,
                                       OperationResult::Enum result) const
{
    if (result == OperationResult::ObjectUpdated || result == OperationResult::ObjectProcessed) {
        triggerSubscription(service, resource, obj, uuid);
    } else if (result == OperationResult::ObjectCreated) {
        triggerSubscription(service, resource);
    }
}

void JSONAccessor::triggerSubscription(const std::string& service, const std::string& resource,
                                       const JsonObjectPtr& obj, const std::string& uuid) const
{
    if (m_changeListener != nullptr) {
        m_changeListener->changedElement(json_accessor::kReportType, service, resource, uuid, obj.get());
    }
}

void JSONAccessor::triggerSubscription(const std::string& service, const std::string& resource) const
{
    if (m_changeListener != nullptr) {
        m_changeListener->changedResourceCollection(json_accessor::kReportType, service, resource, nullptr);
    }
}

} // namespace Mapping
} // namespace Wexa
