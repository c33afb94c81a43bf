/*
 * Serves services, resources and elements out of a JSONDataCache and writes inserts, updates and
 * deletes back to it. Service and resource views are kept after their first successful load,
 * whereas elements are selected anew on each call. Inserts and updates share one path: obtain a
 * working object, let createUpdateList check the whole input and collect the values that changed,
 * then have updateAttributes write them. An insert creates its object first and deletes it again
 * if a later step fails. Ordinary failures come back as UpdateResult codes; a broken internal
 * assumption throws.
 */
#include "sfw/db/DataAccess/DBDataAccessPoint.h"

#include "DbLog.h"

#include "sfw/db/DataAccess/ElementAccess.h"
#include "sfw/db/DataAccess/ResourceAccess.h"
#include "sfw/db/DataAccess/ServiceAccess.h"
#include "sfw/db/JSONDataCache/JSONDataCache.h"
#include "sfw/rest/Command/UrlPath.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>

#include <algorithm>

namespace Wexa {

namespace {

// The identity of a stored object belongs to the store: an input's "id"
// and "uri" are never written into it (an element's own id would make the
// row's "id" disagree with its UUID).
bool isStoreIdentity(const std::string& name)
{
    return name == "id" || name == "uri";
}

// Relies on the order of the UpdateResult codes: whatever compares at or above NOT_FOUND is a
// failure, and makes insertWith discard its new object. A new code has to be placed with that in
// mind.
bool worseThanNoUpdate(const UpdateResult& result)
{
    return result.value() >= UpdateResult::NOT_FOUND;
}

}  // namespace

// False means the value was refused. An unchanged value is a success that adds nothing to the
// list, so a caller cannot tell from the result whether there is something to write.
bool addToUpdateList(DBData::AttributeValueList& list, const DBData::AttributeValuePtr& given,
                     const Poco::Dynamic::Var& newValue)
{
    DBData::AttributeValuePtr value = given;
    if (!value) {
        throw Poco::NullPointerException("attribute value");
    }
    try {
        // The old value has to be taken before setValue overwrites it. With 5 stored, a new 5 is
        // skipped and a new 7 is listed.
        const Poco::Dynamic::Var before = value->getValue();
        if (!value->setValue(newValue)) {
            SFW_DB_ERROR("Invalid value for attribute " + value->getName());
            return false;
        }
        // Comparing after the assignment sets the old value against what the attribute now holds,
        // not against the form in which the input spelled it.
        if (value->compareValue(before) != Util::CompareResult::EQUAL) {
            list.push_back(value);
        } else {
            SFW_DB_TRACE("Skip update of attribute " + value->getName() + ". Value does not change.");
        }
        return true;
    } catch (const Poco::Exception& e) {
        // Values that cannot be converted surface as Poco exceptions; turning them into false lets
        // the callers answer INVALID_REQUEST like any other refusal.
        SFW_DB_ERROR("Invalid type of attribute " + value->getName() + " - Caught exception: " + e.displayText());
        return false;
    }
}

// Stops at the first unknown name or refused value. The list may be partly filled by then, so it
// must not be written unless the result is OK.
UpdateResult createUpdateList(DBData::AttributeValueList& list, DBData::XObject& object,
                              const Data::AttributeMap& attributes)
{
    list.clear();
    list.reserve(attributes.size());
    for (const auto& entry : attributes) {
        if (isStoreIdentity(entry.first)) {
            continue;
        }
        const DBData::AttributeValuePtr value = object.getValue(entry.first);
        if (!value) {
            SFW_DB_ERROR("Failed to update element with unknown attribute " + entry.first);
            return UpdateResult(UpdateResult::INVALID_OBJECT);
        }
        // An entry without a value is passed over, not taken as a wish to clear the attribute: the
        // stored value stays.
        if (entry.second && entry.second->getValueBase() != nullptr &&
            !addToUpdateList(list, value, entry.second->getValueBase()->asGeneric())) {
            return UpdateResult(UpdateResult::INVALID_REQUEST);
        }
    }
    return UpdateResult(UpdateResult::OK);
}

UpdateResult createUpdateList(DBData::AttributeValueList& list, DBData::XObject& object,
                              const Poco::JSON::Object::Ptr& json)
{
    if (!json) {
        SFW_DB_ERROR("DBDataAccessPoint::updateElement - JSON object is null");
        return UpdateResult(UpdateResult::INVALID_OBJECT);
    }
    list.clear();
    list.reserve(json->size());
    std::vector<std::string> names;
    json->getNames(names);
    // Sorting makes the order of the writes, and which of several bad names is reported,
    // independent of how the JSON object orders its keys.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (isStoreIdentity(name)) {
            continue;
        }
        const DBData::AttributeValuePtr value = object.getValue(name);
        if (!value) {
            SFW_DB_ERROR("Failed to initialise element with unknown attribute " + name);
            return UpdateResult(UpdateResult::INVALID_OBJECT);
        }
        // A JSON null is not skipped, unlike an empty entry of an attribute map: it arrives as an
        // empty Var, and the attribute's setValue decides about it.
        if (!addToUpdateList(list, value, json->get(name))) {
            return UpdateResult(UpdateResult::INVALID_REQUEST);
        }
    }
    return UpdateResult(UpdateResult::OK);
}

// Expects a list that createUpdateList has approved. The loop ends at the first failed write,
// after earlier ones have gone through; insertWith answers that by deleting its object.
UpdateResult updateAttributes(const DBData::AttributeValueList& list, JSONDataCache::JSONDataCache& cache)
{
    if (list.empty()) {
        return UpdateResult(UpdateResult::NO_UPDATE);
    }
    for (DBData::AttributeValuePtr value : list) {
        const bool written = value->isArray() ? cache.updateCacheArrayAttributeValueById(*value, false)
                                              : cache.updateCacheAttributeValueById(*value, false);
        if (!written) {
            SFW_DB_ERROR("Failed to initialise attribute " + value->getName());
            return UpdateResult(UpdateResult::PROCESSING_ERROR);
        }
    }
    return UpdateResult(UpdateResult::OK);
}

namespace Service {

DBDataAccessPoint::DBDataAccessPoint(JSONDataCache::JSONDataCache& cache) : m_cache(cache) {}

DBDataAccessPoint::~DBDataAccessPoint() = default;

// An empty list doubles as "not loaded yet", so a failed or empty select is tried again on the
// next call. Once filled, the list is served without asking the cache.
void DBDataAccessPoint::loadServices() const
{
    if (!m_serviceList.empty()) {
        return;
    }
    std::vector<DBData::Service::Ptr> services;
    if (!m_cache.selectServices(services)) {
        return;
    }
    m_serviceList.reserve(services.size());
    for (const auto& service : services) {
        // Dropping null entries here is what lets getService dereference each list entry
        // unchecked.
        if (service) {
            m_serviceList.push_back(new DataAccess::ServiceAccess(service, m_cache));
        }
    }
}

// Here the presence of the key marks a service as loaded, not the length of its list. A service
// without resources is remembered with an empty list; an unknown one leaves no entry and is looked
// up again next time.
void DBDataAccessPoint::loadResources(const std::string& serviceName) const
{
    if (m_resourceList.count(serviceName) != 0) {
        return;
    }
    const DBData::Service::Ptr service = m_cache.selectService(serviceName);
    if (!service) {
        return;
    }
    std::vector<Data::ResourceBase::Ptr> views;
    const DBData::ResourceMap resources = service->getResources();
    for (const auto& entry : resources) {
        if (entry.second) {
            views.push_back(new DataAccess::ResourceAccess(entry.second, serviceName, m_cache));
        }
    }
    // Stored only when complete: if building a view throws, no half-filled list stays behind that
    // would pass for loaded.
    m_resourceList[serviceName] = std::move(views);
}

Data::ServiceBase::Ptr DBDataAccessPoint::getService(const std::string& name) const
{
    loadServices();
    for (const auto& service : m_serviceList) {
        if (service->getName() == name) {
            return service;
        }
    }
    return {};
}

ServiceDataAccessPoint::ServiceCollection DBDataAccessPoint::getServices() const
{
    loadServices();
    return m_serviceList;
}

Data::ResourceBase::Ptr DBDataAccessPoint::getResource(const std::string& service, const std::string& resource) const
{
    loadResources(service);
    const auto it = m_resourceList.find(service);
    // The load may have left no entry, so the lookup uses find; operator[] would add an empty list
    // and mark the unknown service as loaded.
    if (it == m_resourceList.end()) {
        return {};
    }
    for (const auto& view : it->second) {
        if (view->getName() == resource) {
            return view;
        }
    }
    return {};
}

// An unknown service and one without resources both give an empty collection.
ServiceDataAccessPoint::ResourceCollection DBDataAccessPoint::getResources(const std::string& service) const
{
    loadResources(service);
    const auto it = m_resourceList.find(service);
    return it == m_resourceList.end() ? ResourceCollection() : it->second;
}

Data::ElementBase::Ptr DBDataAccessPoint::getElement(Data::XObjectId id) const
{
    const DBData::XObject::Ptr object = m_cache.selectXObject(id, 0);
    // Service and resource are not known here, so the view takes its URI from the object's stored
    // "uri" and throws if there is none. It also keeps the cache pointer, so the cache must
    // outlive the element.
    return object ? Data::ElementBase::Ptr(new DataAccess::ElementAccess(object, &m_cache)) : Data::ElementBase::Ptr();
}

Data::ElementBase::Ptr DBDataAccessPoint::getElement(const Poco::URI& uri) const
{
    const Command::UrlPath path(uri);
    // The URI has to reach down to an element: "/media/songs" stops at the resource and gives
    // null.
    if (path.getCharacteristic() != Command::UrlPath::SERVICE_RESOURCE_ELEMENT) {
        return {};
    }
    return getElement(path.getService(), path.getResource(), path.getElement());
}

Data::ElementBase::Ptr DBDataAccessPoint::getElement(const std::string& service, const std::string& resource,
                                                     const Poco::UUID& uuid) const
{
    return getElement(service, resource, uuid.toString());
}

Data::ElementBase::Ptr DBDataAccessPoint::getElement(const std::string& service, const std::string& resource,
                                                     const std::string& uuid) const
{
    const DBData::XObject::Ptr object = m_cache.selectXObject(service, resource, uuid, 0);
    if (!object) {
        return {};
    }
    // With both names at hand the view builds its URI from them and needs no stored "uri".
    return new DataAccess::ElementAccess(object, service, resource, &m_cache);
}

Data::ElementCollection DBDataAccessPoint::getElements(const std::string& service, const std::string& resource) const
{
    const Data::ResourceBase::Ptr view = getResource(service, resource);
    return view ? view->getElements() : Data::ElementCollection();
}

// Takes its values from attributes if that pointer is set, and from json otherwise. The object is
// inserted before the input is checked, because the check looks each name up in the inserted
// object.
UpdateResult DBDataAccessPoint::insertWith(const std::string& service, const std::string& resource,
                                           const Data::AttributeMap* attributes, const Poco::JSON::Object::Ptr& json)
{
    // Starts as an empty shell around a null element; insertXObject fills it, and only then do
    // getId() and getDBID() mean anything.
    DBData::XObject working{DBData::Element::Ptr()};
    if (!m_cache.insertXObject(service, resource, working)) {
        return UpdateResult(UpdateResult::PROCESSING_ERROR);
    }
    // A refused insert takes the new object away again: it must be there.
    auto discard = [this, &working]() {
        if (!m_cache.deleteXObject(working.getId().toString())) {
            throw Poco::BugcheckException("object inserted a moment ago is gone", __FILE__, __LINE__);
        }
    };
    DBData::AttributeValueList list;
    UpdateResult result = attributes != nullptr ? createUpdateList(list, working, *attributes)
                                                : createUpdateList(list, working, json);
    if (worseThanNoUpdate(result)) {
        discard();
        return result;
    }
    // Input holding just "id" and "uri" leaves the list empty and gives NO_UPDATE. That is no
    // failure, so the new object stays and is returned.
    result = updateAttributes(list, m_cache);
    if (worseThanNoUpdate(result)) {
        discard();
        return result;
    }
    // Read back through the cache after the writes, so the caller gets the element as stored, with
    // the id the store gave it.
    result.created = getElement(working.getDBID());
    return result;
}

// The id of the given element is not carried over; a caller who needs the new one must take it
// from result.created.
UpdateResult DBDataAccessPoint::insertElement(const Data::ElementBase& obj)
{
    const Data::AttributeMap attributes = obj.getAttributes();
    return insertWith(obj.service(), obj.resource(), &attributes, Poco::JSON::Object::Ptr());
}

UpdateResult DBDataAccessPoint::insertElement(const Poco::URI& uri, const Poco::JSON::Object::Ptr& obj)
{
    const Command::UrlPath path(uri);
    // The URI must stop at the resource, as the store assigns the id: a URI that already names an
    // element is refused.
    if (path.getCharacteristic() != Command::UrlPath::SERVICE_RESOURCE) {
        return UpdateResult(UpdateResult::INVALID_REQUEST);
    }
    return insertElement(path.getService(), path.getResource(), obj);
}

UpdateResult DBDataAccessPoint::insertElement(const std::string& service, const std::string& resource,
                                              const Poco::JSON::Object::Ptr& obj)
{
    // Checked before insertWith, which would otherwise insert an object only to delete it when
    // createUpdateList refuses the null.
    if (!obj) {
        SFW_DB_ERROR("Invalid JSON Object: nullptr");
        return UpdateResult(UpdateResult::INVALID_OBJECT);
    }
    return insertWith(service, resource, nullptr, obj);
}

// The whole input is checked before the first write, so a refused value returns with nothing sent
// to the cache.
UpdateResult DBDataAccessPoint::updateWith(DBData::XObject& working, const Data::AttributeMap* attributes,
                                           const Poco::JSON::Object::Ptr& json)
{
    DBData::AttributeValueList list;
    const UpdateResult result = attributes != nullptr ? createUpdateList(list, working, *attributes)
                                                      : createUpdateList(list, working, json);
    if (worseThanNoUpdate(result)) {
        return result;
    }
    return updateAttributes(list, m_cache);
}

UpdateResult DBDataAccessPoint::updateElement(const Data::ElementBase& obj)
{
    DBData::XObject working{DBData::Element::Ptr()};
    // An element's object id is the row id only for elements read from this
    // store; one made elsewhere may carry any id, so the UUID decides.
    const Poco::UUID uuid = obj.getId();
    // An id of -1 stands for "no row", and the UUID comparison rules out a chance match: an
    // element made elsewhere with id 7 may meet a row 7 that belongs to another object.
    bool found = obj.id() != -1 && m_cache.selectXObjectByID(obj.id(), working, 0, false) &&
                 working.getId().get() == uuid;
    if (!found) {
        // The first lookup may have filled working with the wrong row, so the second starts from
        // an empty shell.
        working = DBData::XObject(DBData::Element::Ptr());
        found = m_cache.selectXObjectByUUID(obj.service(), obj.resource(), uuid.toString(), working, 0, false);
    }
    if (!found) {
        return UpdateResult(UpdateResult::NOT_FOUND);
    }
    const Data::AttributeMap attributes = obj.getAttributes();
    return updateWith(working, &attributes, Poco::JSON::Object::Ptr());
}

// The lookup comes first: an unknown id gives NOT_FOUND even when values is null, and a null for a
// known id gives INVALID_OBJECT from createUpdateList.
UpdateResult DBDataAccessPoint::updateElement(Data::XObjectId id, const Poco::JSON::Object::Ptr& values)
{
    DBData::XObject working{DBData::Element::Ptr()};
    if (!m_cache.selectXObjectByID(id, working, 0, false)) {
        return UpdateResult(UpdateResult::NOT_FOUND);
    }
    return updateWith(working, nullptr, values);
}

UpdateResult DBDataAccessPoint::updateElement(const std::string& service, const std::string& resource,
                                              const std::string& uuid, const Poco::JSON::Object::Ptr& values)
{
    DBData::XObject working{DBData::Element::Ptr()};
    if (!m_cache.selectXObjectByUUID(service, resource, uuid, working, 0, false)) {
        return UpdateResult(UpdateResult::NOT_FOUND);
    }
    return updateWith(working, nullptr, values);
}

// The UUID alone selects what is deleted; the element's service, resource and row id play no part.
UpdateResult DBDataAccessPoint::deleteElement(const Data::ElementBase& obj)
{
    const std::string uuid = obj.getId().toString();
    if (m_cache.deleteXObject(uuid)) {
        return UpdateResult(UpdateResult::OK);
    }
    std::string where;
    // The URI serves the log line only. Failing to obtain it must not replace the NOT_FOUND result
    // with an exception, so the UUID stands in.
    try {
        where = obj.getUri().toString();
    } catch (const Poco::Exception&) {
        where = uuid;
    }
    SFW_DB_WARN("Failed to delete element " + where);
    return UpdateResult(UpdateResult::NOT_FOUND);
}

}  // namespace Service
}  // namespace Wexa
