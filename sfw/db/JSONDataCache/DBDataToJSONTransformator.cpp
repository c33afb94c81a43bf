#include "sfw/db/JSONDataCache/DBDataToJSONTransformator.h"
#include "sfw/rest/Data/UuidText.h"

#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"

#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Command/StatusObject.h"
#include "sfw/util/Time/Timestamp.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/UUID.h>

#include <algorithm>
#include <set>

namespace Wexa {

bool isXObjAttribute(const std::string& name)
{
    static const std::set<std::string> names{"id", "uri", "name"};
    return names.count(name) != 0;
}

namespace JSONDataCache {

namespace {

using JsonTextList = std::vector<Poco::SharedPtr<std::string>>;

Poco::JSON::Array::Ptr jsonTextArray(const JsonTextList& texts)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    for (const auto& text : texts) {
        if (!text) {
            throw Poco::NullPointerException("null text in service description list");
        }
        array->add(*text);
    }
    return array;
}

void requireJsonOutput(const DBDataToJSONTransformator::JsonObjectPtr& out)
{
    if (!out) {
        throw Poco::NullPointerException("output JSON object");
    }
}

std::string jsonServiceUri(const std::string& baseUrl, const DBData::Service& service)
{
    return baseUrl + "/" + service.getName() + "/";
}

// The same identifier when both texts are UUIDs, else the same text.
bool sameStoredIdentity(const std::string& stored, const std::string& uuid)
{
    if (stored == uuid) {
        return true;
    }
    Poco::UUID left;
    Poco::UUID right;
    return Data::parseUuidText(stored, left) && Data::parseUuidText(uuid, right) && left == right;
}

int32_t boundedExpansion(int32_t expand)
{
    return std::min(expand, DBDataToJSONTransformator::kMaxExpansionDepth);
}

}  // namespace

bool DBDataToJSONTransformator::transformServicesToJSONObject(const ServiceList& services, JsonObjectPtr& out,
                                                              const std::string& baseUrl)
{
    requireJsonOutput(out);
    out->set(Command::StatusObject::FIELD_STATUS, Command::StatusObject::STATUS_OK);
    Poco::JSON::Array::Ptr data = new Poco::JSON::Array;
    for (const auto& service : services) {
        if (!service) {
            throw Poco::NullPointerException("null service");
        }
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object;
        entry->set("name", service->getName());
        entry->set("id", service->getId().toString());
        entry->set("uri", jsonServiceUri(baseUrl, *service));
        entry->set("description", service->getDescription());
        entry->set("port", static_cast<Poco::UInt16>(service->getPort()));
        entry->set("serviceCategories", jsonTextArray(service->getServiceCategories()));
        entry->set("versions", jsonTextArray(service->getVersions()));
        data->add(entry);
    }
    out->set(Command::ResponseObject::FIELD_DATA, data);
    return true;
}

bool DBDataToJSONTransformator::transformToServiceQueryAnswer(const DBData::Service& service, JsonObjectPtr& out,
                                                              bool addServiceObject, const std::string& baseUrl)
{
    requireJsonOutput(out);
    out->set(Command::StatusObject::FIELD_STATUS, Command::StatusObject::STATUS_OK);
    out->set(Command::ResponseObject::FIELD_TIMESTAMP,
             static_cast<Poco::Int64>(Timestamp::createTimestamp().asMilliseconds()));
    Poco::JSON::Array::Ptr data = new Poco::JSON::Array;
    for (const auto& entry : service.getResources()) {
        const auto& resource = entry.second;
        if (!resource) {
            continue;
        }
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
        item->set("name", resource->getName());
        item->set("id", resource->getId().toString());
        item->set("uri", jsonServiceUri(baseUrl, service) + resource->getName() + "/");
        item->set("description", resource->getDescription());
        data->add(item);
    }
    out->set(Command::ResponseObject::FIELD_DATA, data);
    if (addServiceObject) {
        Poco::JSON::Object::Ptr described = new Poco::JSON::Object;
        described->set("id", service.getId().toString());
        described->set("name", service.getName());
        described->set("uri", jsonServiceUri(baseUrl, service));
        described->set("description", service.getDescription());
        described->set("port", static_cast<Poco::UInt16>(service.getPort()));
        described->set("serviceCategories", jsonTextArray(service.getServiceCategories()));
        described->set("privileges", jsonTextArray(service.getPrivileges()));
        described->set("versions", jsonTextArray(service.getVersions()));
        out->set("service", described);
    }
    return true;
}

bool DBDataToJSONTransformator::transformXObjectToJSONObject(const DBData::XObject& object,
                                                             Poco::JSON::Object& target, int32_t expand)
{
    const auto& values = object.getAttributeValues();
    if (values.empty()) {
        return false;
    }
    target.clear();
    const int32_t depth = boundedExpansion(expand);
    for (const auto& value : values) {
        if (!value) {
            continue;
        }
        Poco::Dynamic::Var rendered;
        if (handleAttributeValue(static_cast<uint32_t>(value->getType()), value->getName(), value->isArray(),
                                 value->getValue(), depth, rendered)) {
            target.set(value->getName(), rendered);
        }
    }
    const std::string uuid = object.getId().toString();
    if (target.has("id")) {
        const Poco::Dynamic::Var stored = target.get("id");
        const std::string text = stored.isString() ? stored.extract<std::string>() : stored.convert<std::string>();
        if (!sameStoredIdentity(text, uuid)) {
            throw Poco::BugcheckException("Corrupt XObject in Database. UUID mismatch!", __FILE__, __LINE__);
        }
    } else {
        target.set("id", uuid);
    }
    return true;
}

bool DBDataToJSONTransformator::transformXObjectsToJSONArray(const XObjectList& objects, Poco::JSON::Array& target,
                                                             int32_t expand)
{
    for (const auto& object : objects) {
        if (!object) {
            continue;
        }
        Poco::JSON::Object::Ptr rendered = new Poco::JSON::Object;
        if (!transformXObjectToJSONObject(*object, *rendered, expand)) {
            target.clear();
            return false;
        }
        target.add(rendered);
    }
    return true;
}

bool DBDataToJSONTransformator::handleAttributeValue(uint32_t type, const std::string& name, bool isArray,
                                                     const Poco::Dynamic::Var& stored, int32_t expand,
                                                     Poco::Dynamic::Var& out)
{
    out.clear();
    if (stored.isEmpty()) {
        return false;
    }
    if (expand < 0 && !isXObjAttribute(name)) {
        return false;
    }
    if (isArray) {
        // Anything but an element vector is a broken row: the bad cast goes
        // to the caller.
        const auto& elements = stored.extract<DBData::AttributeValue::ValueArrayPtr>();
        if (!elements) {
            return false;
        }
        Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
        for (const auto& element : *elements) {
            Poco::Dynamic::Var rendered;
            if (handleAttributeValue(type, name, false, element, expand, rendered)) {
                array->add(rendered);
            }
        }
        if (array->size() > 0) {
            out = array;
        }
        return true;
    }
    if (type != static_cast<uint32_t>(DBData::AttrType_Object)) {
        out = stored;
        return true;
    }
    DBData::XObject::Ptr referenced;
    try {
        referenced = stored.extract<DBData::XObject::Ptr>();
    } catch (const Poco::Exception&) {
        referenced.reset();
    }
    if (!referenced) {
        return false;
    }
    Poco::JSON::Object::Ptr nested = new Poco::JSON::Object;
    if (!transformXObjectToJSONObject(*referenced, *nested, expand - 1)) {
        return false;
    }
    out = nested;
    return true;
}

}  // namespace JSONDataCache
}  // namespace Wexa
