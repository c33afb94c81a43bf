#include "sfw/mapping/DataHandler/ServiceDataHandlerInputBase.h"

#include "HandlerLog.h"

#include "Wexa/Mapping/IDbObjectIdMapper.h"
#include "Wexa/Mapping/IMappingServiceManager.h"
#include "sfw/rest/Data/AttributeValue.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>

#include <sstream>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

namespace {

using Wexa::Data::AttributeValueArrayBase;
using Wexa::Data::AttributeValueObjectBase;
using Wexa::Data::AttributeValueStringableBase;
using Wexa::Data::AttributeValueStringArray;

// The id's 32-bit pattern: 31 is 0x1F, -1 is 0xFFFFFFFF.
std::string objHex(Int32 id)
{
    std::ostringstream text;
    text << "0x" << std::uppercase << std::hex << static_cast<uint32_t>(id);
    return text.str();
}

bool refersTo(const Wexa::Data::XObjectBase& object, XObjectId comparedId, const std::string& idText)
{
    return object.id() == comparedId || (!idText.empty() && object.getId().toString() == idText);
}

} // namespace

ServiceDataHandlerInputBase::ServiceDataHandlerInputBase(IMappingServiceManagerContainer* container,
                                                         ServiceDataHandlerInputBaseImpl* impl)
    : MappingServiceManagerAccess(container), m_pimpl(impl)
{
    if (m_pimpl == nullptr) {
        throw Poco::NullPointerException("service input handler without a database side");
    }
}

ServiceDataHandlerInputBase::~ServiceDataHandlerInputBase() = default;

void ServiceDataHandlerInputBase::printLogMsg(const std::string& msg, bool isError)
{
    if (isError) {
        SFW_MAP_ERROR(msg);
    } else {
        SFW_MAP_DEBUG(msg);
    }
}

bool ServiceDataHandlerInputBase::resolve(Int32 objectId, ServiceArrayIndexType_t serviceItemIndex,
                                          XObjectId& xObjectId)
{
    // No manager: Poco::NullPointerException from the shared pointer.
    IDbObjectIdMapper* mapper = getMappingServiceManager()->getDBObjIdMapper();
    return mapper != nullptr && mapper->getXObjIdItemByObjId(objectId, serviceItemIndex, xObjectId);
}

void ServiceDataHandlerInputBase::addToCache(const XObject& xobj, const AttributeMapPtr& values)
{
    m_objectCache[xobj.id()].data = values;
}

void ServiceDataHandlerInputBase::clearCache() { m_objectCache.clear(); }

AttributeMapPtr ServiceDataHandlerInputBase::getAttributesToUpdateFromClientPost(XObjectId xObjectId)
{
    const auto it = m_objectCache.find(xObjectId);
    return it != m_objectCache.end() ? it->second.data : AttributeMapPtr();
}

ServiceDataHandlerInputBase::ObjectIdMap_t ServiceDataHandlerInputBase::getObjectMap(const std::string& resource)
{
    return m_ObjectIdMap[resource];
}

bool ServiceDataHandlerInputBase::getObjectIdFromResourceObjectName(const std::string& resource,
                                                                    const std::string& objectName, Int32& objId)
{
    const auto res = m_ObjectIdMap.find(resource);
    if (res == m_ObjectIdMap.end()) {
        return false;
    }
    const auto obj = res->second.find(objectName);
    if (obj == res->second.end()) {
        return false;
    }
    objId = obj->second;
    return true;
}

AttributeMapPtr ServiceDataHandlerInputBase::getAttributesToUpdate(Int32 objectId, ServiceArrayIndexType_t itemIndex)
{
    XObjectId xObjectId = -1;
    if (!resolve(objectId, itemIndex, xObjectId)) {
        return AttributeMapPtr();
    }
    AttributeMapPtr post = getAttributesToUpdateFromClientPost(xObjectId);
    AttributeMapPtr db = m_pimpl->getAttributesToUpdateFromDB(xObjectId);
    if (post.isNull()) {
        return db;
    }
    if (db.isNull()) {
        return post;
    }
    // The database side builds a new map on every call: the post cache is
    // never changed here.
    for (const auto& entry : *post) {
        (*db)[entry.first] = entry.second;
    }
    return db;
}

// The getters below answer false to their caller, which decides what the
// bus data it maps lacks means: the host hands that data on at the buses'
// pace, so what they find missing is a debug line.
bool ServiceDataHandlerInputBase::getAttributeValue(const Int32& objSourceId, const std::string& attributeName,
                                                    ServiceArrayIndexType_t serviceItemIndex, Attribute& retValue)
{
    AttributeMapPtr attrs = getAttributesToUpdate(objSourceId, serviceItemIndex);
    if (attrs.isNull()) {
        SFW_MAP_DEBUG("No data for update of objId: " << objHex(objSourceId) << " for attribute: " << attributeName
                                                      << " found");
        return false;
    }
    const auto it = attrs->find(attributeName);
    if (it == attrs->end()) {
        SFW_MAP_DEBUG("No data for attribute '" << attributeName << "' found");
        return false;
    }
    retValue = it->second;
    return true;
}

bool ServiceDataHandlerInputBase::getAttributeFromObject(const Int32& objSourceId, const std::string& attributeName,
                                                         Attribute& retValue)
{
    return getAttributeValue(objSourceId, attributeName, 0, retValue);
}

Attribute ServiceDataHandlerInputBase::getAttributeFromObject(const std::string& serviceName,
                                                              const std::string& resourceName, const std::string& uuid,
                                                              const std::string& attributeName)
{
    AttributeMapPtr db = m_pimpl->getAttributesToUpdateFromDB(serviceName, resourceName, uuid);
    const auto it = db->find(attributeName); // no object: Poco::NullPointerException
    return it != db->end() ? it->second : Attribute();
}

bool ServiceDataHandlerInputBase::convertIndex(const char* operation, Int32 objSourceId,
                                               ArrayMappingIdType_t arrayMappingId, ArrayIndexType_t genericIndex,
                                               ServiceArrayIndexType_t& serviceItemIndex)
{
    Array::ITechnologyIndexConverter<unsigned int>::Ptr converter = getIndexConverter(objSourceId, arrayMappingId);
    if (converter.isNull()) {
        SFW_MAP_DEBUG(operation << " - technologyIndexConverter not found. objId: " << objHex(objSourceId)
                                << " arrayMappingId: " << arrayMappingId << " genericIndex: " << genericIndex);
        return false;
    }
    unsigned int techIndex = 0;
    if (!converter->getTechIndex(genericIndex, techIndex)) {
        SFW_MAP_DEBUG(operation << " - technologyIndexConverter->getTechIndex failed. objId: " << objHex(objSourceId)
                                << " arrayMappingId: " << arrayMappingId << " genericIndex: " << genericIndex);
        return false;
    }
    serviceItemIndex = techIndex;
    return true;
}

bool ServiceDataHandlerInputBase::getAttributeItemFromObject(const Int32& objSourceId,
                                                             ArrayMappingIdType_t arrayMappingId,
                                                             ArrayIndexType_t genericIndex,
                                                             const std::string& attributeName, Attribute& retValue)
{
    ServiceArrayIndexType_t serviceItemIndex = 0;
    if (!convertIndex("getAttributeItemFromObject", objSourceId, arrayMappingId, genericIndex, serviceItemIndex)) {
        return false;
    }
    return getAttributeValue(objSourceId, attributeName, serviceItemIndex, retValue);
}

std::string ServiceDataHandlerInputBase::idTextOf(Int32 objIdToCmp, ServiceArrayIndexType_t serviceItemIndex)
{
    Attribute id;
    if (!getAttributeValue(objIdToCmp, Wexa::Data::XObjectBase::KEY_ID, serviceItemIndex, id) || id.isNull()) {
        return std::string();
    }
    const auto* text = dynamic_cast<const AttributeValueStringableBase*>(id->getValueBase());
    return text != nullptr ? text->toString() : std::string();
}

bool ServiceDataHandlerInputBase::isAttributeRef(const Int32& objSourceId, const std::string& attributeName,
                                                 const Int32& objIdToCmp, ServiceArrayIndexType_t serviceItemIndex,
                                                 bool& retValue)
{
    const std::string idText = idTextOf(objIdToCmp, serviceItemIndex);
    Attribute attr;
    if (!getAttributeValue(objSourceId, attributeName, serviceItemIndex, attr)) {
        return false;
    }
    if (attr.isNull() || attr->getValueBase() == nullptr || !attr->isXObjReference()) {
        SFW_MAP_DEBUG("Attribute for reference check ('" << attributeName << "') is no XObject Reference.");
        return false;
    }
    XObjectId comparedId = -1;
    if (!resolve(objIdToCmp, serviceItemIndex, comparedId) || comparedId == -1) {
        SFW_MAP_DEBUG("Object for reference check not found in attribute: " << attributeName << ".");
        return false;
    }
    const auto* reference = dynamic_cast<const AttributeValueObjectBase*>(attr->getValueBase());
    const Wexa::Data::XObjectBase* object = reference != nullptr ? reference->getObject() : nullptr;
    if (object != nullptr && refersTo(*object, comparedId, idText)) {
        retValue = true;
    }
    return true;
}

bool ServiceDataHandlerInputBase::isAttributeRefToObject(const Int32& objSourceId, const std::string& attributeName,
                                                         const Int32& objIdToCmp, bool& retValue)
{
    return isAttributeRef(objSourceId, attributeName, objIdToCmp, 0, retValue);
}

bool ServiceDataHandlerInputBase::isAttributeItemRefToObject(const Int32& objSourceId, const std::string& attributeName,
                                                             const Int32& objIdToCmp,
                                                             ArrayMappingIdType_t arrayMappingId,
                                                             ArrayIndexType_t genericIndex, bool& retValue)
{
    ServiceArrayIndexType_t serviceItemIndex = 0;
    if (!convertIndex("isAttributeItemRefToObject", objSourceId, arrayMappingId, genericIndex, serviceItemIndex)) {
        retValue = false;
        return false;
    }
    return isAttributeRef(objSourceId, attributeName, objIdToCmp, serviceItemIndex, retValue);
}

bool ServiceDataHandlerInputBase::isContainsAttributeItemArrayRef(const Int32& objSourceId,
                                                                  const std::string& attributeName,
                                                                  const Int32& objIdToCmp, bool& retValue,
                                                                  ServiceArrayIndexType_t serviceItemIndex)
{
    Attribute attr;
    if (!getAttributeValue(objSourceId, attributeName, serviceItemIndex, attr)) {
        return false;
    }
    if (attr.isNull() || attr->getValueBase() == nullptr || !attr->isArray()) {
        SFW_MAP_DEBUG("Attribute for reference check ('" << attributeName << "') is no XObject Array.");
        return false;
    }
    XObjectId comparedId = -1;
    if (!resolve(objIdToCmp, serviceItemIndex, comparedId) || comparedId == -1) {
        SFW_MAP_DEBUG("Object for reference check not found in attribute: " << attributeName << ".");
        return false;
    }
    const std::string idText = idTextOf(objIdToCmp, serviceItemIndex);
    const auto* array = dynamic_cast<const AttributeValueArrayBase*>(attr->getValueBase());
    if (array == nullptr) {
        return false;
    }
    for (const Wexa::Data::AttributeValueBase* element : array->getValueArray()) {
        const auto* reference = dynamic_cast<const AttributeValueObjectBase*>(element);
        const Wexa::Data::XObjectBase* object = reference != nullptr ? reference->getObject() : nullptr;
        if (object != nullptr && refersTo(*object, comparedId, idText)) {
            retValue = true;
            return true;
        }
    }
    return false;
}

bool ServiceDataHandlerInputBase::isContainsAttributeArrayRefToObject(const Int32& objSourceId,
                                                                      const std::string& attributeName,
                                                                      const Int32& objIdToCmp, bool& retValue)
{
    if (!isContainsAttributeItemArrayRef(objSourceId, attributeName, objIdToCmp, retValue, 0)) {
        retValue = false;
        return false;
    }
    return true;
}

bool ServiceDataHandlerInputBase::isContainsAttributeItemArrayRefToObject(const Int32& objSourceId,
                                                                          const std::string& attributeName,
                                                                          const Int32& objIdToCmp,
                                                                          ArrayMappingIdType_t arrayMappingId,
                                                                          ArrayIndexType_t genericIndex, bool& retValue)
{
    ServiceArrayIndexType_t serviceItemIndex = 0;
    if (!convertIndex("isContainsAttributeItemArrayRefToObject", objSourceId, arrayMappingId, genericIndex,
                      serviceItemIndex)) {
        retValue = false;
        return false;
    }
    if (!isContainsAttributeItemArrayRef(objSourceId, attributeName, objIdToCmp, retValue, serviceItemIndex)) {
        retValue = false;
        return false;
    }
    return true;
}

namespace {

// The membership test of a string array attribute; false when the
// attribute is no array. Other element types are a fault of the mapping.
bool stringArrayHolds(const Attribute& attr, const std::string& checkValue, bool& retValue)
{
    if (!attr->isArray()) {
        return false;
    }
    const auto* strings = dynamic_cast<const AttributeValueStringArray*>(attr->getValueBase());
    if (strings == nullptr) {
        throw Poco::BugcheckException("string array expected for attribute " + attr->getName());
    }
    retValue = strings->hasElement(checkValue);
    return true;
}

} // namespace

bool ServiceDataHandlerInputBase::isContainsInAttributeArray(const Int32& objSourceId, const std::string& attributeName,
                                                             const std::string& checkValue, bool& retValue)
{
    Attribute attr;
    if (!getAttributeFromObject(objSourceId, attributeName, attr) || attr.isNull() || attr->getValueBase() == nullptr) {
        return false;
    }
    return stringArrayHolds(attr, checkValue, retValue);
}

bool ServiceDataHandlerInputBase::isContainsInAttributeItemArray(const Int32& objSourceId,
                                                                 const std::string& attributeName,
                                                                 const std::string& checkValue,
                                                                 ArrayMappingIdType_t arrayMappingId,
                                                                 ArrayIndexType_t genericIndex, bool& retValue)
{
    Attribute attr;
    if (!getAttributeItemFromObject(objSourceId, arrayMappingId, genericIndex, attributeName, attr) || attr.isNull() ||
        attr->getValueBase() == nullptr) {
        return false;
    }
    return stringArrayHolds(attr, checkValue, retValue);
}

bool ServiceDataHandlerInputBase::isAttributeInCache(int objectId, const std::string& attributeName,
                                                     ServiceArrayIndexType_t serviceItemIndex)
{
    XObjectId xObjectId = -1;
    if (!resolve(objectId, serviceItemIndex, xObjectId)) {
        return false;
    }
    AttributeMapPtr post = getAttributesToUpdateFromClientPost(xObjectId);
    if (post.isNull()) {
        return false;
    }
    const auto it = post->find(attributeName);
    if (it == post->end()) {
        return false;
    }
    return it->second->getValueBase() != nullptr; // an empty entry: Poco::NullPointerException
}

bool ServiceDataHandlerInputBase::isAttributeInPostCache(int objectId, const std::string& attributeName)
{
    return isAttributeInCache(objectId, attributeName, 0);
}

bool ServiceDataHandlerInputBase::isAttributeItemInPostCache(int objectId, const std::string& attributeName,
                                                             ArrayMappingIdType_t arrayMappingId,
                                                             ArrayIndexType_t genericIndex)
{
    ServiceArrayIndexType_t serviceItemIndex = 0;
    if (!convertIndex("isAttributeItemInPostCache", objectId, arrayMappingId, genericIndex, serviceItemIndex)) {
        return false;
    }
    return isAttributeInCache(objectId, attributeName, serviceItemIndex);
}

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa
