#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"

#include "DbLog.h"

#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/StatusObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"
#include "sfw/service/VersionCheck.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPServerRequest.h>

namespace Wexa {

const std::string jsonDataOk = "{ \"status\" : \"ok\" }";

Poco::SharedPtr<Poco::JSON::Object> handleAccessDenied(bool missingAttribute, bool forbiddenAttribute,
                                                       Poco::Net::HTTPResponse::HTTPStatus& status)
{
    Poco::SharedPtr<Poco::JSON::Object> object(new Poco::JSON::Object);
    std::string message;
    if (missingAttribute) {
        status = Poco::Net::HTTPResponse::HTTP_BAD_REQUEST;
        message = "POST is invalid (missing attribute)";
    } else {
        status = Poco::Net::HTTPResponse::HTTP_FORBIDDEN;
        message = forbiddenAttribute ? "POST is not allowed (forbidden attribute)" : "POST is not allowed on this resource";
    }
    object->set(Command::StatusObject::FIELD_STATUS, Command::StatusObject::STATUS_ERROR);
    object->set(Command::StatusObject::FIELD_MESSAGE, message);
    object->set(Command::StatusObject::FIELD_ERROR_CODE, static_cast<Poco::UInt32>(status));
    return object;
}

namespace Mapping {

using Poco::Net::HTTPResponse;

MappingServiceJSONDataCache::MappingServiceJSONDataCache(DBData::ServiceMap& serviceInfos,
                                                         IServiceDataHandler* dataHandler)
    : JSONDataCache::JSONDataCache(serviceInfos), m_dataHandler(dataHandler)
{
    if (m_dataHandler == nullptr) {
        SFW_DB_LOG(Poco::Message::PRIO_FATAL, "DataHandler is missing");
    }
}

MappingServiceJSONDataCache::~MappingServiceJSONDataCache() = default;

bool MappingServiceJSONDataCache::versionAccepted(const Command::HttpRequest& request, const DBData::Service& service,
                                                  Command::HttpResponse& response, HTTPStatus& status) const
{
    bool accepted = false;
    try {
        accepted = Service::VersionCheck::acceptedVersionMatches(request.getHttpRequest(), service.getVersions());
    } catch (const Poco::Exception& e) {
        // A service without exactly one version serves no named version.
        SFW_DB_DEBUG("Version check of service " + service.getName() + " failed: " + e.displayText());
    }
    if (accepted) {
        return true;
    }
    response.setDataFromText(Service::VersionCheck::msgVersionNotImplemented, "text/plain");
    status = HTTPResponse::HTTP_NOT_FOUND;
    return false;
}

MappingServiceJSONDataCache::HTTPStatus MappingServiceJSONDataCache::queryCache(const Command::HttpRequest& request,
                                                                                Command::HttpResponse& retResponse)
{
    const Command::UrlPath& path = request.getUrlPath();
    const Command::UrlPath::Characteristic characteristic = path.getCharacteristic();
    if (characteristic == Command::UrlPath::INVALID) {
        SFW_DB_DEBUG("URL path invalid.");
        return HTTPResponse::HTTP_BAD_REQUEST;
    }
    const Poco::UInt16 port = request.getHttpRequest().serverAddress().port();
    if (characteristic == Command::UrlPath::ROOT) {
        return JSONDataCache::JSONDataCache::queryCache(request, retResponse, port);
    }
    DBData::Service service;
    if (!selectService(path.getService(), service)) {
        return HTTPResponse::HTTP_NOT_FOUND;
    }
    HTTPStatus status = HTTPResponse::HTTP_OK;
    if (!versionAccepted(request, service, retResponse, status)) {
        return status;
    }
    // A resource's list and an element's objects are read only as far as
    // their endpoints allow GET; a service's answer lists only such lists.
    std::vector<DBData::Endpoint> endpoints;
    bool guarded = false;
    bool found = false;
    if (characteristic == Command::UrlPath::SERVICE_RESOURCE) {
        guarded = true;
        found = getResourceEndpoints(path.getService(), path.getResource(), endpoints);
    } else if (characteristic == Command::UrlPath::SERVICE_RESOURCE_ELEMENT) {
        guarded = true;
        found = getElementEndpoints(path.getService(), path.getResource(), endpoints);
    }
    if (guarded) {
        if (!found) {
            return HTTPResponse::HTTP_NOT_FOUND;
        }
        if (!DBData::Endpoint::checkGetAllowed(endpoints)) {
            SFW_DB_DEBUG("queryCache access denied by endpoints");
            return HTTPResponse::HTTP_FORBIDDEN;
        }
    }
    return queryCache(static_cast<const Command::RequestBase&>(request), retResponse, port);
}

MappingServiceJSONDataCache::HTTPStatus MappingServiceJSONDataCache::queryCache(const Command::RequestBase& request,
                                                                                Command::HttpResponse& response,
                                                                                Poco::UInt16 port)
{
    if (request.getUrlPath().getCharacteristic() == Command::UrlPath::SERVICE) {
        return queryListedService(request, response, port);
    }
    return JSONDataCache::JSONDataCache::queryCache(request, response, port);
}

MappingServiceJSONDataCache::HTTPStatus MappingServiceJSONDataCache::queryCache(
    const Command::RequestBase& request, Command::WebSocketResponseObject& response, Poco::UInt16 port)
{
    if (request.getUrlPath().getCharacteristic() == Command::UrlPath::SERVICE) {
        return queryListedService(request, response, port);
    }
    return JSONDataCache::JSONDataCache::queryCache(request, response, port);
}

template <class T>
MappingServiceJSONDataCache::HTTPStatus MappingServiceJSONDataCache::queryListedService(
    const Command::RequestBase& request, T& response, Poco::UInt16 port)
{
    const std::string& name = request.getUrlPath().getService();
    // A copy of the definition: what is left out of the answer stays in the
    // store.
    DBData::Service listed;
    if (!selectService(name, listed)) {
        SFW_DB_DEBUG("Selection of Service \"/" + name + "\" failed.");
        return HTTPResponse::HTTP_NOT_FOUND;
    }
    if (listed.getPort() != port) {
        return HTTPResponse::HTTP_NOT_FOUND;
    }
    std::vector<std::string> unlisted;
    for (const auto& entry : listed.getResources()) {
        if (entry.second.isNull() || !DBData::Endpoint::checkGetAllowed(entry.second->getEndpoints())) {
            unlisted.push_back(entry.first);
        }
    }
    for (const std::string& resource : unlisted) {
        listed.removeResource(resource);
    }
    return queryCacheService(request, listed, response);
}

bool MappingServiceJSONDataCache::getResourceEndpoints(const std::string& servicename,
                                                       const std::string& resourcename,
                                                       std::vector<DBData::Endpoint>& retEndpoint) const
{
    const DBData::Resource::Ptr resource = selectResource(servicename, resourcename);
    if (resource.isNull()) {
        SFW_DB_ERROR("Resource " + servicename + "/" + resourcename + " not found");
        return false;
    }
    retEndpoint = resource->getEndpoints();
    return !retEndpoint.empty();
}

bool MappingServiceJSONDataCache::getElementEndpoints(const std::string& servicename, const std::string& resourcename,
                                                      std::vector<DBData::Endpoint>& retEndpoint) const
{
    const DBData::Element::Ptr element = selectElement(servicename, resourcename);
    if (element.isNull()) {
        SFW_DB_ERROR("Element info for resource " + servicename + "." + resourcename + " not found");
        return false;
    }
    retEndpoint = element->getEndpoints();
    return !retEndpoint.empty();
}

bool MappingServiceJSONDataCache::queryCacheEndpoints(const std::string& servicename,
                                                      const std::string& resourcename,
                                                      std::vector<DBData::Endpoint>& retEndpoint,
                                                      const std::string& uuid) const
{
    return uuid.empty() ? getResourceEndpoints(servicename, resourcename, retEndpoint)
                        : getElementEndpoints(servicename, resourcename, retEndpoint);
}

std::string MappingServiceJSONDataCache::getLocation(const std::string& service, const std::string& resource,
                                                     const std::string& uuid)
{
    return "/" + service + "/" + resource + "/" + uuid;
}

OperationResult::Enum MappingServiceJSONDataCache::selectXObject(XObjectId xObjectId, DBData::XObject& retXObject)
{
    if (!selectXObjectByID(xObjectId, retXObject, 0, false)) {
        SFW_DB_ERROR("select XObject failed to select element by DBID" + std::to_string(xObjectId));
        return OperationResult::ErrorOnUpdate;
    }
    return OperationResult::ObjectUnchanged;
}

OperationResult::Enum MappingServiceJSONDataCache::selectXObjectWithConstraints(const std::string& servicename,
                                                                                const std::string& resourcename,
                                                                                XObjectId xObjectId,
                                                                                DBData::XObject& retXObject)
{
    if (!selectXObjectByID(xObjectId, retXObject, 0, false)) {
        SFW_DB_ERROR("select XObject failed to select element " + servicename + ", " + resourcename);
        return OperationResult::ErrorOnUpdate;
    }
    return OperationResult::ObjectUpdated;
}

OperationResult::Enum MappingServiceJSONDataCache::selectXObjectWithoutConstraints(const std::string& servicename,
                                                                                   const std::string& resourcename,
                                                                                   XObjectId xObjectId,
                                                                                   DBData::XObject& retXObject)
{
    return selectXObjectWithConstraints(servicename, resourcename, xObjectId, retXObject);
}

OperationResult::Enum MappingServiceJSONDataCache::insertXObject(const std::string& servicename,
                                                                 const std::string& resourcename,
                                                                 DBData::XObject& retXObject)
{
    if (!JSONDataCache::JSONDataCache::insertXObject(servicename, resourcename, retXObject)) {
        SFW_DB_ERROR("updateAttributeValueFromXObject failed to insert element " + servicename + ", " +
                           resourcename);
        return OperationResult::ErrorOnUpdate;
    }
    return OperationResult::ObjectCreated;
}

OperationResult::Enum MappingServiceJSONDataCache::insertCacheXObjectWithJSON(
    DataLayer::JSONProcessingContext::Enum ctx, const std::string& servicename, const std::string& resourcename,
    DBData::XObject& xobject, const Poco::JSON::Object& obj)
{
    if (insertXObject(servicename, resourcename, xobject) == OperationResult::ErrorOnUpdate) {
        return OperationResult::ErrorOnUpdate;
    }
    if (processJSONValues(ctx, servicename, resourcename, xobject, &obj) == OperationResult::ErrorOnUpdate) {
        SFW_DB_ERROR("Failed to initialise newly created XObject " + xobject.getUUID() +
                           ". Incomplete xObject will be removed.");
        deleteXObject(xobject.getUUID());
        return OperationResult::ErrorOnUpdate;
    }
    return OperationResult::ObjectCreated;
}

OperationResult::Enum MappingServiceJSONDataCache::updateCacheXObjectWithJSON(
    DataLayer::JSONProcessingContext::Enum ctx, const std::string& servicename, const std::string& resourcename,
    DBData::XObject& xobject, const Poco::SharedPtr<Poco::JSON::Object>& obj)
{
    const std::string uuid = xobject.getUUID();
    if (!selectXObjectByUUID(servicename, resourcename, uuid, xobject, 0, false)) {
        SFW_DB_ERROR("No attribute values found.");
        return OperationResult::ErrorOnUpdate;
    }
    return processJSONValues(ctx, servicename, resourcename, xobject, obj.get());
}

bool MappingServiceJSONDataCache::getXObjectsWithAttributesOfValues(const std::string& servicename,
                                                                    const std::string& resourcename,
                                                                    std::vector<DBData::XObject::Ptr>& retXobjects,
                                                                    const AttributeValuePairs& attributes_with_values)
{
    std::vector<DBData::DbId> ids;
    const bool selected = attributes_with_values.empty()
                              ? selectXObjectIDsOfResource(servicename, resourcename, ids)
                              : selectXObjectIDsWithAttributesOfValues(servicename, resourcename, ids,
                                                                       attributes_with_values);
    if (!selected) {
        SFW_DB_DEBUG("Failed to find xobjects with of given values.");
        return false;
    }
    retXobjects.reserve(retXobjects.size() + ids.size());
    for (const DBData::DbId id : ids) {
        const DBData::Element::Ptr element = selectElement(servicename, resourcename);
        DBData::XObject::Ptr object(new DBData::XObject(element));
        if (!selectXObjectByID(id, *object, 0, false)) {
            SFW_DB_ERROR("Failed to find xobjects of given values and id " + std::to_string(id) + ".");
            return false;
        }
        retXobjects.push_back(object);
    }
    return true;
}

bool MappingServiceJSONDataCache::getXObjectsWithAttributesOfValues(const std::string& servicename,
                                                                    const std::string& resourcename,
                                                                    std::vector<DBData::XObject::Ptr>& retXobjects)
{
    static const AttributeValuePairs none;
    return getXObjectsWithAttributesOfValues(servicename, resourcename, retXobjects, none);
}

DBData::XObject::Ptr MappingServiceJSONDataCache::resolveObjectReferenceByDbId(const XObjectId& id)
{
    return JSONDataCache::JSONDataCache::selectXObject(id, -1);
}

}  // namespace Mapping
}  // namespace Wexa
