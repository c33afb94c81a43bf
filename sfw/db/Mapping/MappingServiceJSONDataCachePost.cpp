#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"

#include "DbLog.h"

#include "sfw/db/DataAccess/ElementAccess.h"
#include "sfw/db/JSONDataCache/DBData/WexaDataConverter.h"
#include "sfw/db/JSONDataCache/DBDataToJSONTransformator.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/QueryFilterJSON.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPServerRequest.h>

#include <map>
#include <memory>

namespace Wexa {
namespace Mapping {

using DataLayer::JSONProcessingContext;
using DataLayer::JSONProcessingData;
using Poco::Net::HTTPResponse;

namespace {

const char* postResultName(OperationResult::Enum result)
{
    switch (result) {
    case OperationResult::ErrorOnUpdate: return "ErrorOnUpdate";
    case OperationResult::ServiceErrorOnUpdate: return "ServiceErrorOnUpdate";
    case OperationResult::ObjectUpdated: return "ObjectUpdated";
    case OperationResult::ObjectCreated: return "ObjectCreated";
    case OperationResult::ObjectUnchanged: return "ObjectUnchanged";
    case OperationResult::ObjectProcessed: return "ObjectProcessed";
    }
    return "unknown";
}

// The posted body as a JSON object; null for anything else (a top-level
// array, a number, a syntax error).
Poco::JSON::Object::Ptr parsePostBody(const std::string& text)
{
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(text);
        if (parsed.type() == typeid(Poco::JSON::Object::Ptr)) {
            return parsed.extract<Poco::JSON::Object::Ptr>();
        }
    } catch (const Poco::Exception&) {
    }
    return Poco::JSON::Object::Ptr();
}

bool isPostFailure(HTTPResponse::HTTPStatus status)
{
    return static_cast<int>(status) >= 400;
}

}  // namespace

ProcessingData MappingServiceJSONDataCache::convertProcessingData(const JSONProcessingData& data, XObjectId xobjId)
{
    ProcessingData result;
    result.xObjId = xobjId;
    result.orgJsonObj = data.pObj;
    if (data.pExtractionMap.isNull()) {
        return result;
    }
    result.values = new AttributeMap;
    for (const auto& entry : *data.pExtractionMap) {
        if (entry.second.isNull() || entry.second->getAttribute().isNull()) {
            throw Poco::NullPointerException("Can not convert invalid attribute value list");
        }
        if (!entry.second->hasValue()) {
            SFW_DB_DEBUG("MappingServiceJSONDataCache::convertProcessingData: ignore empty attribute value " +
                               entry.first);
            continue;
        }
        Wexa::Data::AttributeBase* converted = nullptr;
        try {
            converted = DBData::WexaDataConverter::createAttribute(xobjId, *entry.second);
        } catch (const Poco::Exception& e) {
            SFW_DB_ERROR("Failed to convert DBData attribute to Wexa::Data::Attribute - " + e.displayText());
            throw Poco::DataException("Failed to convert DBData attribute to Wexa::Data::Attribute");
        }
        if (converted == nullptr) {
            throw Poco::DataException("Failed to convert DBData attribute to Wexa::Data::Attribute");
        }
        (*result.values)[entry.first] = Wexa::Data::AttributeBase::Ptr(converted);
    }
    return result;
}

OperationResult::Enum MappingServiceJSONDataCache::processAttributeValues(
    JSONProcessingContext::Enum ctx, const std::string& servicename, const std::string& resourcename,
    DBData::XObject& xobject, const Poco::SharedPtr<DataLayer::JSONExtractionMap_t>& values)
{
    JSONProcessingData data;
    data.pExtractionMap = values;
    return processAttributeValues(ctx, servicename, resourcename, xobject, data);
}

OperationResult::Enum MappingServiceJSONDataCache::processAttributeValues(JSONProcessingContext::Enum ctx,
                                                                          const std::string& servicename,
                                                                          const std::string& resourcename,
                                                                          DBData::XObject& xobject,
                                                                          JSONProcessingData& processingData)
{
    switch (ctx) {
    case JSONProcessingContext::InputContext_POST_On_Element:
        return processAttributeValuesInputUserToMapper(ctx, servicename, resourcename, xobject, processingData);
    case JSONProcessingContext::InputContext_POST_On_Resource:
        return processAttributeValuesInputUserToDB(ctx, servicename, resourcename, xobject, processingData);
    case JSONProcessingContext::InputContext_IPC:
        return processAttributeValuesInputIPC(ctx, servicename, resourcename, xobject, processingData);
    case JSONProcessingContext::InputContext_POST_On_Element_Cache_Only: {
        if (m_dataHandler == nullptr) {
            SFW_DB_WARN("datahandler is NULL");
            return OperationResult::ErrorOnUpdate;
        }
        Service::DataAccess::ElementAccess view(new DBData::XObject(xobject), servicename, resourcename, this);
        const ProcessingData data = convertProcessingData(processingData, xobject.getDBID());
        m_dataHandler->addToMapperCache(servicename, view, data.values);
        return OperationResult::ObjectProcessed;
    }
    }
    return OperationResult::ErrorOnUpdate;
}

OperationResult::Enum MappingServiceJSONDataCache::processAttributeValuesInputIPC(JSONProcessingContext::Enum,
                                                                                  const std::string& servicename,
                                                                                  const std::string& resourcename,
                                                                                  DBData::XObject& xobject,
                                                                                  JSONProcessingData& processingData)
{
    return writeValuesToDB(servicename, resourcename, xobject.getUUID(), processingData.pExtractionMap);
}

OperationResult::Enum MappingServiceJSONDataCache::processAttributeValuesInputUserToDB(
    JSONProcessingContext::Enum, const std::string& servicename, const std::string& resourcename,
    DBData::XObject& xobject, JSONProcessingData& processingData)
{
    // Checked before anything is written: without a handler a creation is
    // refused whole.
    if (m_dataHandler == nullptr) {
        SFW_DB_WARN("datahandler is NULL");
        return OperationResult::ErrorOnUpdate;
    }
    const OperationResult::Enum written =
        writeValuesToDB(servicename, resourcename, xobject.getUUID(), processingData.pExtractionMap);
    if (written == OperationResult::ErrorOnUpdate) {
        return written;
    }
    Service::DataAccess::ElementAccess view(new DBData::XObject(xobject), servicename, resourcename, this);
    ProcessingData data = convertProcessingData(processingData, xobject.getDBID());
    const OperationResult::Enum ret = m_dataHandler->handleCreatedXObject(servicename, resourcename, view, data);
    if (ret == OperationResult::ErrorOnUpdate || ret == OperationResult::ServiceErrorOnUpdate) {
        SFW_DB_WARN("Update " + servicename + "." + resourcename + "." + xobject.getUUID() + " via IPC failed.");
    }
    return ret;
}

OperationResult::Enum MappingServiceJSONDataCache::processAttributeValuesInputUserToMapper(
    JSONProcessingContext::Enum, const std::string& servicename, const std::string& resourcename,
    DBData::XObject& xobject, JSONProcessingData& processingData)
{
    if (m_dataHandler == nullptr) {
        SFW_DB_WARN("datahandler is NULL");
        return OperationResult::ErrorOnUpdate;
    }
    Service::DataAccess::ElementAccess view(new DBData::XObject(xobject), servicename, resourcename, this);
    ProcessingData data = convertProcessingData(processingData, xobject.getDBID());
    const OperationResult::Enum ret = m_dataHandler->handleUpdateXObject(servicename, resourcename, view, data);
    if (ret == OperationResult::ErrorOnUpdate) {
        SFW_DB_WARN("Update " + servicename + "." + resourcename + "." + xobject.getUUID() + " via IPC failed.");
        return OperationResult::ErrorOnUpdate;
    }
    if (ret == OperationResult::ObjectUpdated && !processingData.pExtractionMap.isNull() &&
        !storePostedObjectRefs(servicename, resourcename, xobject, processingData)) {
        SFW_DB_WARN("Update " + servicename + "." + resourcename + "." + xobject.getUUID() +
                          " of poasted objects via IPC failed.");
        return OperationResult::ErrorOnUpdate;
    }
    return ret;
}

OperationResult::Enum MappingServiceJSONDataCache::writeValuesToDB(
    const std::string& servicename, const std::string& resourcename, const std::string& uuid,
    const Poco::SharedPtr<DataLayer::JSONExtractionMap_t>& values)
{
    if (values.isNull() || values->empty()) {
        return OperationResult::ObjectUnchanged;
    }
    for (const auto& entry : *values) {
        if (entry.second.isNull() || entry.second->getAttribute().isNull()) {
            throw Poco::NullPointerException("Can not convert invalid attribute value list");
        }
        const bool isArray = entry.second->getAttribute()->isArray();
        DBData::AttributeValue value(*entry.second);
        const bool written = isArray ? updateCacheArrayAttributeValueById(value, true)
                                     : updateCacheAttributeValueById(value, true);
        if (!written) {
            SFW_DB_ERROR(std::string(isArray ? "User update of array attribute value " : "User update of attribute value ") +
                               servicename + "." + resourcename + "." + uuid + "." + entry.first + " failed.");
            return OperationResult::ErrorOnUpdate;
        }
    }
    return OperationResult::ObjectUpdated;
}

bool MappingServiceJSONDataCache::storePostedObjectRefs(const std::string& servicename,
                                                        const std::string& resourcename, DBData::XObject& xobject,
                                                        JSONProcessingData& processingData)
{
    Poco::SharedPtr<DataLayer::JSONExtractionMap_t> refs(new DataLayer::JSONExtractionMap_t);
    for (const auto& entry : *processingData.pExtractionMap) {
        if (entry.second.isNull() || entry.second->getAttribute().isNull()) {
            throw Poco::NullPointerException("Can not convert invalid attribute value list");
        }
        if (entry.second->getAttribute()->getType() == DBData::AttrType_Object) {
            (*refs)[entry.first] = entry.second;
        }
    }
    if (refs->empty()) {
        return true;
    }
    return writeValuesToDB(servicename, resourcename, xobject.getUUID(), refs) != OperationResult::ErrorOnUpdate;
}

MappingServiceJSONDataCache::HTTPStatus MappingServiceJSONDataCache::updatePOSTCacheBatch(
    const std::string& servicename, const std::string& resourcename, const Poco::SharedPtr<Poco::JSON::Object>& obj,
    std::vector<DBData::XObject::Ptr>& xobjects)
{
    HTTPStatus status = HTTPResponse::HTTP_ACCEPTED;
    std::vector<JSONProcessingData> data(xobjects.size());
    for (size_t i = 0; i < xobjects.size() && status == HTTPResponse::HTTP_ACCEPTED; ++i) {
        std::vector<DBData::Endpoint> endpoints;
        if (!getElementEndpoints(servicename, resourcename, endpoints)) {
            SFW_DB_ERROR("No endpoints found.");
            status = HTTPResponse::HTTP_FORBIDDEN;
            break;
        }
        bool missing = false;
        bool forbidden = false;
        if (!DBData::Endpoint::checkPostAllowed(endpoints, *obj, missing, forbidden)) {
            SFW_DB_DEBUG("updatePOSTCache on resource: access denied by endpoints");
            handleAccessDenied(missing, forbidden, status);
            return status;
        }
        data[i].pObj = obj.get();
        data[i].pExtractionMap = new DataLayer::JSONExtractionMap_t;
        const OperationResult::Enum result = processJSONValues(JSONProcessingContext::InputContext_POST_On_Element_Cache_Only,
                                                               servicename, resourcename, *xobjects[i], data[i]);
        if (result == OperationResult::ErrorOnUpdate || result == OperationResult::ServiceErrorOnUpdate) {
            status = HTTPResponse::HTTP_BAD_REQUEST;
        }
    }
    if (status != HTTPResponse::HTTP_ACCEPTED) {
        xobjects.clear();
        return status;
    }
    status = HTTPResponse::HTTP_BAD_REQUEST;
    for (size_t i = 0; i < xobjects.size(); ++i) {
        const OperationResult::Enum result = processAttributeValuesInputUserToMapper(
            JSONProcessingContext::InputContext_POST_On_Element, servicename, resourcename, *xobjects[i], data[i]);
        if (result == OperationResult::ObjectUpdated || result == OperationResult::ObjectUnchanged) {
            if (status != HTTPResponse::HTTP_ACCEPTED) {
                status = HTTPResponse::HTTP_OK;
            }
        } else if (result == OperationResult::ObjectProcessed) {
            status = HTTPResponse::HTTP_ACCEPTED;
        } else {
            xobjects.resize(i + 1);
            return HTTPResponse::HTTP_BAD_REQUEST;
        }
    }
    return status;
}

MappingServiceJSONDataCache::HTTPStatus MappingServiceJSONDataCache::updatePOSTCache(
    const Command::HttpRequest& request, Command::HttpResponse& retResponse)
{
    const Poco::Net::HTTPServerRequest& http = request.getHttpRequest();
    if (http.getMethod() != "POST") {
        SFW_DB_ERROR("Invalid processing routine for request of type " + http.getMethod());
        return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    }
    const Command::UrlPath& path = request.getUrlPath();
    const Command::UrlPath::Characteristic characteristic = path.getCharacteristic();
    if (characteristic == Command::UrlPath::INVALID) {
        return HTTPResponse::HTTP_BAD_REQUEST;
    }
    if (characteristic == Command::UrlPath::ROOT || characteristic == Command::UrlPath::ROOT_ID) {
        SFW_DB_DEBUG("POST on / denied");
        return HTTPResponse::HTTP_FORBIDDEN;
    }
    const std::string& service = path.getService();
    const std::string& resource = path.getResource();
    if (characteristic == Command::UrlPath::SERVICE) {
        SFW_DB_DEBUG("POST on /" + service + " denied");
        return HTTPResponse::HTTP_FORBIDDEN;
    }
    const std::string uri = request.getUri().toString();
    SFW_DB_DEBUG("POST on " + uri);
    const ::Wexa::JSONDataCache::InitialCacheData initial =
        queryCacheInitial(characteristic, service, resource);
    if (initial.characteristic == Command::UrlPath::INVALID || initial.serviceData.isNull()) {
        return HTTPResponse::HTTP_NOT_FOUND;
    }
    const Poco::UInt16 port = http.serverAddress().port();
    if (initial.serviceData->getPort() != port) {
        SFW_DB_DEBUG("POST on " + uri + " using the wrong port " + std::to_string(port));
        return HTTPResponse::HTTP_NOT_FOUND;
    }
    HTTPStatus status = HTTPResponse::HTTP_OK;
    if (!versionAccepted(request, *initial.serviceData, retResponse, status)) {
        return status;
    }
    const Poco::JSON::Object::Ptr body = parsePostBody(request.getMessage());
    if (body.isNull()) {
        SFW_DB_DEBUG("POST body invalid");
        SFW_DB_DEBUG("POST body:\t" + request.getMessage());
        return HTTPResponse::HTTP_BAD_REQUEST;
    }
    SFW_DB_TRACE("POST body:\t" + request.getMessage());

    // The store gives every object its "id" and "uri": a client names
    // neither, on a creation, an element update or a query update alike.
    if (body->has("id") || body->has("uri")) {
        HTTPStatus denied = HTTPResponse::HTTP_FORBIDDEN;
        retResponse.setDataFromObject(handleAccessDenied(false, true, denied));
        SFW_DB_DEBUG("POST on " + uri + " denied: id and uri are given by the service");
        return denied;
    }

    if (characteristic == Command::UrlPath::SERVICE_RESOURCE_ELEMENT) {
        const DBData::Element::Ptr element = selectElement(service, resource);
        DBData::XObject::Ptr object(new DBData::XObject(element));
        if (element.isNull() || !selectXObjectByUUID(service, resource, path.getElement(), *object, 0, false)) {
            SFW_DB_ERROR("No attribute values found.");
            return HTTPResponse::HTTP_FORBIDDEN;
        }
        if (m_dataHandler == nullptr) {
            SFW_DB_WARN("datahandler is NULL");
            return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
        }
        m_dataHandler->clearMapperCache(service);
        std::vector<DBData::XObject::Ptr> objects{object};
        status = updatePOSTCacheBatch(service, resource, body, objects);
        if (!isPostFailure(status)) {
            retResponse.setDataFromText(jsonDataOk, Command::HttpResponse::MIME_JSON);
        }
        return status;
    }
    if (characteristic != Command::UrlPath::SERVICE_RESOURCE) {
        SFW_DB_DEBUG("Failed to process POST");
        return HTTPResponse::HTTP_BAD_REQUEST;
    }
    if (m_dataHandler == nullptr) {
        SFW_DB_WARN("datahandler is NULL");
        return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    }
    if (path.getQueryParameters().empty()) {
        bool missing = false;
        bool forbidden = false;
        const std::vector<DBData::Endpoint> endpoints =
            initial.resourceData.isNull() ? std::vector<DBData::Endpoint>() : initial.resourceData->getEndpoints();
        if (!DBData::Endpoint::checkPostAllowed(endpoints, *body, missing, forbidden)) {
            SFW_DB_DEBUG("updatePOSTCache on resource: access denied by endpoints");
            HTTPStatus denied = HTTPResponse::HTTP_FORBIDDEN;
            retResponse.setDataFromObject(handleAccessDenied(missing, forbidden, denied));
            return denied;
        }
        m_dataHandler->clearMapperCache(service);
        DBData::XObject created(selectElement(service, resource));
        if (!JSONDataCache::JSONDataCache::insertXObject(service, resource, created)) {
            return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
        }
        const OperationResult::Enum result =
            processJSONValues(JSONProcessingContext::InputContext_POST_On_Resource, service, resource, created, body.get());
        if (result == OperationResult::ObjectUpdated || result == OperationResult::ObjectProcessed) {
            retResponse.setDataFromText(jsonDataOk, Command::HttpResponse::MIME_JSON);
            retResponse.setLocation(getLocation(service, resource, created.getUUID()));
            return HTTPResponse::HTTP_CREATED;
        }
        if (result == OperationResult::ObjectUnchanged) {
            SFW_DB_WARN(std::string("Unexpected result form processJSONValues : ") + postResultName(result));
            SFW_DB_ERROR("Failed to initialise newly created XObject. Incomplete XObject will be removed.");
            status = HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
        } else {
            // Refused (its values, or the service's handler): answered 400.
            SFW_DB_DEBUG("Failed to initialise newly created XObject. Incomplete XObject will be removed.");
            status = HTTPResponse::HTTP_BAD_REQUEST;
        }
        deleteXObject(created.getUUID());
        return status;
    }

    // Update of every selected object, with a backup of the posted members.
    std::vector<DBData::XObject::Ptr> selected;
    if (!selectXObjectsByRequest(request, selected) || selected.empty()) {
        SFW_DB_DEBUG("Failed to select elements of resource \"/" + service + "/" + resource);
        return HTTPResponse::HTTP_NOT_FOUND;
    }
    // The query picks the objects (searches, sorting, paging); their backups
    // are read from the objects as they are, not from the filtered entries:
    // a field selection only shapes what a reader would be shown, and a
    // backup cut by it would set nothing back.
    Poco::JSON::Array all;
    Poco::JSON::Array::Ptr filtered(new Poco::JSON::Array);
    try {
        if (!::Wexa::JSONDataCache::DBDataToJSONTransformator::transformXObjectsToJSONArray(selected, all, 0)) {
            SFW_DB_ERROR("Failed to transform xobject collection to json array");
            return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
        }
        Poco::JSON::Object::Ptr paging;
        Command::QueryFilterJSON().filterJSONArrayByQuery(all, request, *filtered, paging);
    } catch (const Poco::Exception& e) {
        SFW_DB_ERROR("Caught exception while transforming xobjects to json: " + e.displayText());
        return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    }
    std::map<std::string, Poco::JSON::Object::Ptr> whole;  // the unfiltered entries by "id"
    for (size_t i = 0; i < all.size(); ++i) {
        const Poco::JSON::Object::Ptr entry = all.getObject(static_cast<unsigned>(i));
        if (!entry.isNull() && entry->has("id")) {
            whole.emplace(entry->get("id").toString(), entry);
        }
    }
    std::vector<DBData::XObject::Ptr> toUpdate;
    std::vector<Poco::JSON::Object::Ptr> backups;
    for (const DBData::XObject::Ptr& object : selected) {
        for (size_t i = 0; i < filtered->size(); ++i) {
            const Poco::JSON::Object::Ptr entry = filtered->getObject(static_cast<unsigned>(i));
            if (entry.isNull() || !entry->has("id") || entry->get("id").toString() != object->getUUID()) {
                continue;
            }
            const auto former = whole.find(object->getUUID());
            // A member the object does not hold is left out: a POST refuses
            // null, and one such member would make the whole revert fail
            // and leave the handler with the change it had accepted.
            Poco::JSON::Object::Ptr backup(new Poco::JSON::Object);
            for (const auto& member : *body) {
                if (former != whole.end() && former->second->has(member.first) &&
                    !former->second->isNull(member.first)) {
                    backup->set(member.first, former->second->get(member.first));
                }
            }
            backups.push_back(backup);
            toUpdate.push_back(object);
        }
    }
    m_dataHandler->clearMapperCache(service);
    status = updatePOSTCacheBatch(service, resource, body, toUpdate);
    if (!isPostFailure(status)) {
        retResponse.setDataFromText(jsonDataOk, Command::HttpResponse::MIME_JSON);
        return status;
    }
    m_dataHandler->clearMapperCache(service);
    for (size_t i = 0; i < toUpdate.size() && i < backups.size(); ++i) {
        if (toUpdate[i].isNull()) {
            continue;
        }
        std::vector<DBData::XObject::Ptr> one{toUpdate[i]};
        const HTTPStatus reverted = updatePOSTCacheBatch(service, resource, backups[i], one);
        if (isPostFailure(reverted)) {
            SFW_DB_ERROR("Failed to apply backup to revert previous change for XObject " + toUpdate[i]->getUUID());
        } else if (static_cast<int>(reverted) >= 300) {
            SFW_DB_WARN("Failed to apply backup to revert previous change for XObject " + toUpdate[i]->getUUID());
        }
    }
    return status;
}

}  // namespace Mapping
}  // namespace Wexa
