// GET answers from the store: the first selection of service, resource and
// element type, the reserved keywords, the root, a service, a resource (all
// its objects or those the request's searches select) and one element, as
// HTTP and as websocket responses.

#include "sfw/db/JSONDataCache/JSONDataCache.h"

#include "DbLog.h"

#include "sfw/db/JSONDataCache/DBData/AttributeIndex.h"
#include "sfw/db/JSONDataCache/DBDataToJSONTransformator.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/QueryFilterJSON.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Command/StatusObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"
#include "sfw/util/JSONTools.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/RegularExpression.h>

#include <map>
#include <set>

namespace Wexa {
namespace JSONDataCache {

using Command::UrlPath;

namespace {

const std::string kCacheMimeText = "text/plain";
const std::string kCacheMimeJson = "application/json; charset=utf-8";

std::string characteristicNumber(UrlPath::Characteristic characteristic)
{
    return std::to_string(static_cast<unsigned>(characteristic));
}

// The search values of one criterion as one expression: any of them.
Poco::SharedPtr<Poco::RegularExpression> anyOfValues(const std::vector<std::string>& values)
{
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) {
        joined += (i == 0 ? "" : "|") + prepareRegEx(values[i]);
    }
    return new Poco::RegularExpression(joined, 0, true);
}

}  // namespace

InitialCacheData JSONDataCache::queryCacheInitial(UrlPath::Characteristic characteristic,
                                                  const std::string& serviceName,
                                                  const std::string& resourceName) const
{
    InitialCacheData initial;
    initial.characteristic = characteristic;
    if (characteristic == UrlPath::ROOT || characteristic == UrlPath::ROOT_ID) {
        return initial;
    }
    initial.serviceData = selectService(serviceName);
    if (!initial.serviceData) {
        SFW_DB_DEBUG("Selection of Service \"/" + serviceName + "\" failed.");
        initial.characteristic = UrlPath::INVALID;
        return initial;
    }
    switch (characteristic) {
    case UrlPath::SERVICE:
    case UrlPath::SERVICE_ID:
    case UrlPath::SERVICE_SPEC:
        return initial;
    case UrlPath::SERVICE_RESOURCE:
    case UrlPath::SERVICE_RESOURCE_ID:
    case UrlPath::SERVICE_RESOURCE_SPEC:
    case UrlPath::SERVICE_RESOURCE_ELEMENT:
        initial.resourceData = initial.serviceData->getResource(resourceName);
        if (!initial.resourceData || !initial.resourceData->getElement()) {
            SFW_DB_DEBUG("Selection of Resource \"/" + serviceName + "/" + resourceName + "/\" failed.");
            initial.characteristic = UrlPath::INVALID;
        }
        if (initial.resourceData) {
            initial.elementData = initial.resourceData->getElement();
        }
        return initial;
    default:
        SFW_DB_WARN("queryCacheInitial unsupported characteristic: " + characteristicNumber(characteristic));
        initial.characteristic = UrlPath::INVALID;
        return initial;
    }
}

JSONDataCache::HTTPStatus JSONDataCache::queryCache(const Command::RequestBase& request,
                                                    Command::HttpResponse& response, Poco::UInt16 port)
{
    return answer(request, response, port);
}

JSONDataCache::HTTPStatus JSONDataCache::queryCache(const Command::RequestBase& request,
                                                    Command::WebSocketResponseObject& response, Poco::UInt16 port)
{
    return answer(request, response, port);
}

namespace {

// The reserved keywords' answers: text over HTTP, refused over a websocket.
Poco::Net::HTTPResponse::HTTPStatus answerKeyword(const InitialCacheData& initial, const Poco::UUID& root,
                                                  Command::HttpResponse& response)
{
    switch (initial.characteristic) {
    case UrlPath::ROOT_ID:
        response.setDataFromText(root.toString(), kCacheMimeText);
        break;
    case UrlPath::SERVICE_ID:
        response.setDataFromText(initial.serviceData->getId().toString(), kCacheMimeText);
        break;
    case UrlPath::SERVICE_SPEC:
        response.setDataFromText(initial.serviceData->getSpec(), kCacheMimeJson);
        break;
    case UrlPath::SERVICE_RESOURCE_ID:
        response.setDataFromText(initial.resourceData->getId().toString(), kCacheMimeText);
        break;
    case UrlPath::SERVICE_RESOURCE_SPEC:
        response.setDataFromText(initial.resourceData->getSpec(), kCacheMimeJson);
        break;
    default:
        return Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
    }
    return Poco::Net::HTTPResponse::HTTP_OK;
}

Poco::Net::HTTPResponse::HTTPStatus answerKeyword(const InitialCacheData& initial, const Poco::UUID& /*root*/,
                                                  Command::WebSocketResponseObject& /*response*/)
{
    SFW_DB_DEBUG("Subscriptions to reserved keywords not allowed. (" + characteristicNumber(initial.characteristic) +
                 ")");
    return Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
}

}  // namespace

template <class T>
JSONDataCache::HTTPStatus JSONDataCache::answer(const Command::RequestBase& request, T& response,
                                                Poco::UInt16 port)
{
    const UrlPath& path = request.getUrlPath();
    const InitialCacheData initial =
        queryCacheInitial(path.getCharacteristic(), path.getService(), path.getResource());
    if (initial.characteristic == UrlPath::INVALID) {
        return Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
    }
    if (path.isReservedKeyword()) {
        return answerKeyword(initial, m_systemUUID, response);
    }
    if (initial.characteristic == UrlPath::ROOT) {
        return queryCacheRoot(request, response);
    }
    return getResponseData(request, port, initial, response);
}

template <class T>
JSONDataCache::HTTPStatus JSONDataCache::getResponseData(const Command::RequestBase& request, Poco::UInt16 port,
                                                         const InitialCacheData& initial, T& response)
{
    if (static_cast<Poco::UInt16>(initial.serviceData->getPort()) != port) {
        return Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
    }
    switch (initial.characteristic) {
    case UrlPath::SERVICE:
        return queryCacheService(request, *initial.serviceData, response);
    case UrlPath::SERVICE_RESOURCE:
        return queryCacheResource(request, response);
    case UrlPath::SERVICE_RESOURCE_ELEMENT:
        return queryCacheElement(request, response);
    default:
        return Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
    }
}

JSONDataCache::HTTPStatus JSONDataCache::queryCacheRoot(const Command::RequestBase& /*request*/,
                                                        Command::WebSocketResponseObject& /*response*/)
{
    SFW_DB_ERROR("Not implemented yet");
    return Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
}

JSONDataCache::HTTPStatus JSONDataCache::queryCacheRoot(const Command::RequestBase& request,
                                                        Command::HttpResponse& response)
{
    std::vector<DBData::Service::Ptr> services;
    if (!selectServices(services)) {
        SFW_DB_WARN("queryCache services not found");
        return Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
    }
    JsonObjectPtr object(new Poco::JSON::Object);
    if (!DBDataToJSONTransformator::transformServicesToJSONObject(services, object, std::string())) {
        return Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
    }
    const Poco::JSON::Array* data = nullptr;
    if (Util::JSONTools::testJsonArray(object->get(Command::ResponseObject::FIELD_DATA), &data)) {
        JsonArrayPtr filtered(new Poco::JSON::Array);
        Command::QueryFilterJSON().filterJSONArrayByQuery(*data, request, *filtered);
        object->set(Command::ResponseObject::FIELD_DATA, filtered);
    }
    response.setDataFromObject(object);
    return Poco::Net::HTTPResponse::HTTP_OK;
}

template <class T>
JSONDataCache::HTTPStatus JSONDataCache::queryCacheService(const Command::RequestBase& request,
                                                           const DBData::Service& service, T& response)
{
    try {
        JsonObjectPtr object(new Poco::JSON::Object);
        JsonObjectPtr paging;
        const std::string& path = request.getUri().getPath();
        const bool withService = path.empty() || path.back() != '/';
        if (!DBDataToJSONTransformator::transformToServiceQueryAnswer(service, object, withService, std::string())) {
            throw Poco::Exception("invalid format of resources-data.");
        }
        JsonArrayPtr data = object->getArray(Command::ResponseObject::FIELD_DATA);
        if (data && data->size() > 0) {
            Command::QueryFilterJSON().filterJSONArrayByQuery(*data, request, *data, paging);
        }
        constructArrayResponse(object, data, paging, response);
        return Poco::Net::HTTPResponse::HTTP_OK;
    } catch (const Poco::Exception& e) {
        SFW_DB_ERROR("Failed to transform Service query to Response: " + e.displayText());
        return Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    }
}

template <class T>
JSONDataCache::HTTPStatus JSONDataCache::queryCacheResource(const Command::RequestBase& request, T& response)
{
    std::vector<DBData::XObject::Ptr> objects;
    if (!selectXObjectsByRequest(request, objects)) {
        const UrlPath& path = request.getUrlPath();
        SFW_DB_INFO("Selection of Elements for Resource \"/" + path.getService() + "/" + path.getResource() +
                          "/\" returned " + std::to_string(objects.size()) + " results.");
    }
    try {
        JsonArrayPtr array(new Poco::JSON::Array);
        JsonObjectPtr paging;
        const int level = getExpansionLevel(request);
        if (!DBDataToJSONTransformator::transformXObjectsToJSONArray(objects, *array, level)) {
            throw Poco::Exception("invalid format of elements-data.");
        }
        if (array->size() > 0) {
            Command::QueryFilterJSON().filterJSONArrayByQuery(*array, request, *array, paging);
        }
        constructArrayResponse(JsonObjectPtr(), array, paging, response);
        return Poco::Net::HTTPResponse::HTTP_OK;
    } catch (const Poco::Exception& e) {
        SFW_DB_ERROR("Failed to transform Resource query to Response: " + e.displayText());
        return Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    }
}

template <class T>
JSONDataCache::HTTPStatus JSONDataCache::queryCacheElement(const Command::RequestBase& request, T& response)
{
    const UrlPath& path = request.getUrlPath();
    const int level = getExpansionLevel(request);
    DBData::XObject object{DBData::Element::Ptr()};
    if (!selectXObjectByUUID(path.getService(), path.getResource(), path.getElement(), object, level, false)) {
        SFW_DB_DEBUG("Selection of Element \"/" + path.getService() + "/" + path.getResource() + "/" +
                     path.getElement() + "/\" failed.");
        return Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
    }
    try {
        Poco::JSON::Object rendered;
        if (!DBDataToJSONTransformator::transformXObjectToJSONObject(object, rendered, level)) {
            throw Poco::Exception("invalid format of element-data.");
        }
        JsonObjectPtr filtered(new Poco::JSON::Object);
        Command::QueryFilterJSON().filterJSONObjectByQuery(rendered, request, *filtered);
        constructObjectResponse(filtered, response);
        return Poco::Net::HTTPResponse::HTTP_OK;
    } catch (const Poco::Exception& e) {
        SFW_DB_ERROR("Failed to transform Element query to Response: " + e.displayText());
        return Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    }
}

void JSONDataCache::constructArrayResponse(const JsonObjectPtr& base, const JsonArrayPtr& data,
                                           const JsonObjectPtr& paging, Command::HttpResponse& response)
{
    response.setMimetype(kCacheMimeJson);
    JsonObjectPtr object = base ? base : JsonObjectPtr(new Poco::JSON::Object);
    if (paging) {
        object->set(Command::ResponseObject::FIELD_PAGING, paging);
    }
    object->set(Command::StatusObject::FIELD_STATUS, Command::StatusObject::STATUS_OK);
    object->set(Command::ResponseObject::FIELD_DATA, data);
    response.setDataFromObject(object);
}

void JSONDataCache::constructArrayResponse(const JsonObjectPtr& /*base*/, const JsonArrayPtr& data,
                                           const JsonObjectPtr& paging, Command::WebSocketResponseObject& response)
{
    if (paging) {
        response.setPaging(paging);
    }
    response.setData(data);
}

void JSONDataCache::constructObjectResponse(const JsonObjectPtr& data, Command::HttpResponse& response)
{
    response.setMimetype(kCacheMimeJson);
    JsonObjectPtr object(new Poco::JSON::Object);
    object->set(Command::StatusObject::FIELD_STATUS, Command::StatusObject::STATUS_OK);
    object->set(Command::ResponseObject::FIELD_DATA, data);
    response.setDataFromObject(object);
}

void JSONDataCache::constructObjectResponse(const JsonObjectPtr& data, Command::WebSocketResponseObject& response)
{
    response.setData(data);
}

int JSONDataCache::getExpansionLevel(const Command::RequestBase& request)
{
    if (request.hasPropertyExpandCriteria()) {
        return 1;
    }
    return static_cast<int>(std::min<unsigned>(request.getExpansionLevel(), kMaxSelectionDepth));
}

bool JSONDataCache::selectXObjectsFromElement(const DBData::Element& element,
                                              std::vector<DBData::XObject::Ptr>& objects,
                                              Poco::Int32 expansionLevel)
{
    objects.clear();
    for (const auto& entry : element.getXObjectIds()) {
        DBData::XObject::Ptr object(new DBData::XObject(DBData::Element::Ptr()));
        if (selectXObjectByID(entry.first, *object, expansionLevel, false)) {
            objects.push_back(object);
        } else {
            SFW_DB_WARN("Could not find XObject with DB ID " + std::to_string(entry.first));
        }
    }
    return !objects.empty();
}

bool JSONDataCache::selectXObjectsByRequest(const Command::RequestBase& request,
                                            std::vector<DBData::XObject::Ptr>& objects)
{
    const UrlPath& path = request.getUrlPath();
    if (path.getCharacteristic() != UrlPath::SERVICE_RESOURCE) {
        SFW_DB_ERROR("selectXObjects by Request supports only selection on resource level");
        return false;
    }
    const DBData::Element::Ptr element = selectElement(path.getService(), path.getResource());
    if (!element) {
        SFW_DB_ERROR("selectXObjects by Request: element info for resource " + path.getService() + "/" +
                           path.getResource() + "/ not found");
        return false;
    }
    // The free text is taken value by value, as the JSON filter that runs
    // over the answer afterwards takes it.
    std::vector<std::string> freeText;
    if (request.hasAnyCriteria()) {
        const auto searches = request.extractSearchCriteria<Command::AnyValueSearch>();
        if (!searches.empty() && searches.front()) {
            freeText = searches.front()->getSearchValues();
        }
    }
    std::map<std::string, Poco::SharedPtr<Poco::RegularExpression>> filters;
    if (request.hasAttributeCriteria()) {
        for (const auto& search : request.extractSearchCriteria<Command::AttributeValueSearch>()) {
            if (search && filters.count(search->getAttributeName()) == 0) {
                filters[search->getAttributeName()] = anyOfValues(search->getSearchValues());
            }
        }
    }
    const int level = getExpansionLevel(request);
    if (freeText.empty() && filters.empty()) {
        return selectXObjectsFromElement(*element, objects, level);
    }
    const Poco::SharedPtr<Poco::RegularExpression> freeExpression =
        freeText.empty() ? Poco::SharedPtr<Poco::RegularExpression>() : anyOfValues(freeText);
    std::set<DBData::DbId> freeMatches;
    std::map<DBData::DbId, size_t> filterCounts;
    for (const auto& entry : element->getIndexes()) {
        if (!entry.second) {
            throw Poco::BugcheckException("null attribute index", __FILE__, __LINE__);
        }
        if (freeExpression) {
            for (const auto& found : entry.second->find(*freeExpression)) {
                freeMatches.insert(found.getXObjId());
            }
        }
        const auto filter = filters.find(entry.first);
        if (filter != filters.end()) {
            for (const auto& found : entry.second->find(*filter->second)) {
                ++filterCounts[found.getXObjId()];
            }
        }
    }
    std::set<DBData::DbId> selected;
    if (!filters.empty()) {
        for (const auto& count : filterCounts) {
            if (count.second == filters.size() && (!freeExpression || freeMatches.count(count.first) != 0)) {
                selected.insert(count.first);
            }
        }
    } else {
        selected = std::move(freeMatches);
    }
    objects.clear();
    for (const DBData::DbId id : selected) {
        const DBData::XObject::Ptr object = selectXObject(id, level);
        if (object) {
            objects.push_back(object);
        } else {
            SFW_DB_WARN("Could not find XObject with DB ID " + std::to_string(id));
        }
    }
    return true;
}

template JSONDataCache::HTTPStatus JSONDataCache::queryCacheService<Command::HttpResponse>(
    const Command::RequestBase&, const DBData::Service&, Command::HttpResponse&);
template JSONDataCache::HTTPStatus JSONDataCache::queryCacheService<Command::WebSocketResponseObject>(
    const Command::RequestBase&, const DBData::Service&, Command::WebSocketResponseObject&);
template JSONDataCache::HTTPStatus JSONDataCache::queryCacheResource<Command::HttpResponse>(
    const Command::RequestBase&, Command::HttpResponse&);
template JSONDataCache::HTTPStatus JSONDataCache::queryCacheResource<Command::WebSocketResponseObject>(
    const Command::RequestBase&, Command::WebSocketResponseObject&);
template JSONDataCache::HTTPStatus JSONDataCache::queryCacheElement<Command::HttpResponse>(
    const Command::RequestBase&, Command::HttpResponse&);
template JSONDataCache::HTTPStatus JSONDataCache::queryCacheElement<Command::WebSocketResponseObject>(
    const Command::RequestBase&, Command::WebSocketResponseObject&);

}  // namespace JSONDataCache
}  // namespace Wexa
