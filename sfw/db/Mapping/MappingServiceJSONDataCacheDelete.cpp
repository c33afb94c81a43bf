#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"

#include "DbLog.h"

#include "sfw/db/DataAccess/ElementAccess.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/Query/FilterParameter.h"
#include "sfw/rest/Command/Query/ValueSearch.h"
#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Data/XObjectBase.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>

#include <set>

namespace Wexa {
namespace Mapping {

using Poco::Net::HTTPResponse;

namespace {

void setDeleteError(Command::HttpResponse& response, HTTPResponse::HTTPStatus status, const std::string& message)
{
    response.setDataFromObject(Command::ResponseObject(static_cast<int>(status), message));
}

}  // namespace

MappingServiceJSONDataCache::HTTPStatus MappingServiceJSONDataCache::updateDELETECacheInternal(
    const std::string& servicename, const std::string& resourcename, const std::string& elementId,
    const std::vector<std::string>& fieldsToDelete)
{
    const DBData::Element::Ptr element = selectElement(servicename, resourcename);
    DBData::XObject::Ptr object(new DBData::XObject(element));
    if (element.isNull() || !selectXObjectByUUID(servicename, resourcename, elementId, *object, 0, false)) {
        SFW_DB_DEBUG("XObject " + elementId + " could not be found.");
        return HTTPResponse::HTTP_NOT_FOUND;
    }
    if (m_dataHandler == nullptr) {
        SFW_DB_WARN("datahandler is NULL");
        return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    }
    if (fieldsToDelete.empty()) {
        SFW_DB_DEBUG("XObject " + elementId + " will be deleted.");
        Service::DataAccess::ElementAccess view(object, servicename, resourcename, this);
        const OperationResult::Enum r = m_dataHandler->handleDeleteXObjectRequested(servicename, resourcename, view);
        if (r == OperationResult::ObjectProcessed) {
            return HTTPResponse::HTTP_ACCEPTED;
        }
        if (r != OperationResult::ObjectUpdated) {
            SFW_DB_DEBUG("Delete interrupted by datahandler.");
            return HTTPResponse::HTTP_BAD_REQUEST;
        }
        if (!deleteXObject(elementId)) {
            SFW_DB_ERROR("Failed to delete xobject " + elementId + ".");
            return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
        }
        SFW_DB_INFO("Deleted xobject " + elementId + ".");
        m_dataHandler->handleDeleteXObjectSuccessful(servicename, resourcename, view);
        return HTTPResponse::HTTP_OK;
    }

    SFW_DB_DEBUG(std::to_string(fieldsToDelete.size()) + " attributes will be deleted.");
    {
        Service::DataAccess::ElementAccess view(object, servicename, resourcename, this);
        const OperationResult::Enum r =
            m_dataHandler->handleDeleteAttributesRequested(servicename, resourcename, view, fieldsToDelete);
        if (r == OperationResult::ObjectProcessed) {
            return HTTPResponse::HTTP_ACCEPTED;
        }
        if (r != OperationResult::ObjectUpdated) {
            return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
        }
    }
    for (const std::string& name : fieldsToDelete) {
        for (const DBData::AttributeValuePtr& value : object->getAttributeValues()) {
            if (value.isNull() || value->getName() != name || !value->hasValue()) {
                continue;
            }
            DBData::AttributeValue cleared(*value);
            cleared.clear();
            if (!updateCacheAttributeValueById(cleared, true)) {
                SFW_DB_ERROR("Failed to delete xobject attribute " + elementId + "(" + name + ").");
                return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
            }
            SFW_DB_DEBUG("Deleted xobject attribute " + elementId + "(" + name + ").");
        }
        object->removeValue(name);
    }
    Service::DataAccess::ElementAccess changed(object, servicename, resourcename, this);
    m_dataHandler->handleDeleteAttributesSuccessful(servicename, resourcename, changed, fieldsToDelete);
    return HTTPResponse::HTTP_OK;
}

MappingServiceJSONDataCache::HTTPStatus MappingServiceJSONDataCache::updateDELETECache(
    const Command::HttpRequest& request, Command::HttpResponse& retResponse)
{
    const Command::UrlPath& path = request.getUrlPath();
    const Command::UrlPath::Characteristic characteristic = path.getCharacteristic();
    if (characteristic == Command::UrlPath::INVALID) {
        return HTTPResponse::HTTP_BAD_REQUEST;
    }
    if (characteristic == Command::UrlPath::ROOT || characteristic == Command::UrlPath::ROOT_ID) {
        SFW_DB_DEBUG("DELETE on / denied");
        return HTTPResponse::HTTP_FORBIDDEN;
    }
    const std::string& service = path.getService();
    const std::string& resource = path.getResource();
    const ::Wexa::JSONDataCache::InitialCacheData initial = queryCacheInitial(characteristic, service, resource);
    if (initial.characteristic == Command::UrlPath::INVALID || initial.serviceData.isNull()) {
        return HTTPResponse::HTTP_NOT_FOUND;
    }
    HTTPStatus status = HTTPResponse::HTTP_BAD_REQUEST;
    if (!versionAccepted(request, *initial.serviceData, retResponse, status)) {
        return status;
    }
    if (characteristic == Command::UrlPath::SERVICE) {
        SFW_DB_DEBUG("DELETE on /" + service + " denied");
        return HTTPResponse::HTTP_FORBIDDEN;
    }
    if (characteristic != Command::UrlPath::SERVICE_RESOURCE &&
        characteristic != Command::UrlPath::SERVICE_RESOURCE_ELEMENT) {
        SFW_DB_DEBUG("Failed to process DELETE");
        return HTTPResponse::HTTP_BAD_REQUEST;
    }
    const std::string uri = request.getUri().toString();
    const Poco::UInt16 port = request.getHttpRequest().serverAddress().port();
    if (initial.serviceData->getPort() != port) {
        SFW_DB_DEBUG("DELETE on " + uri + " using the wrong port " + std::to_string(port));
        return HTTPResponse::HTTP_NOT_FOUND;
    }
    if (m_dataHandler == nullptr) {
        SFW_DB_WARN("datahandler is NULL");
        return HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    }

    if (characteristic == Command::UrlPath::SERVICE_RESOURCE) {
        SFW_DB_DEBUG("DELETE on " + uri);
        if (!request.hasSearchCriteria()) {
            SFW_DB_DEBUG("DELETE on resource level requires list of ids of elements to be deleted");
            setDeleteError(retResponse, HTTPResponse::HTTP_BAD_REQUEST, "no element id specified");
            return HTTPResponse::HTTP_BAD_REQUEST;
        }
        const auto searches = request.extractSearchCriteria<Command::AttributeValueSearch>();
        if (request.hasRenderCriteria() || request.hasFreetextCriteria() || searches.size() != 1 ||
            searches.front().isNull() || searches.front()->getAttributeName() != Data::XObjectBase::KEY_ID ||
            searches.front()->getSearchValues().empty()) {
            SFW_DB_DEBUG("DELETE denied - invalid query parameter");
            setDeleteError(retResponse, HTTPResponse::HTTP_BAD_REQUEST, "invalid query parameter");
            return HTTPResponse::HTTP_BAD_REQUEST;
        }
        std::vector<DBData::Endpoint> endpoints;
        if (!getElementEndpoints(service, resource, endpoints)) {
            SFW_DB_ERROR("No endpoints found.");
            return HTTPResponse::HTTP_FORBIDDEN;
        }
        if (!DBData::Endpoint::checkDeleteAllowed(endpoints, {})) {
            SFW_DB_DEBUG("Batch-DELETE: access denied by endpoints");
            return HTTPResponse::HTTP_FORBIDDEN;
        }
        m_dataHandler->clearMapperCache(service);
        bool anyTakenOver = false;
        HTTPStatus failure = HTTPResponse::HTTP_OK;
        std::string left;
        // An id named twice is deleted once: its second mention would find
        // it gone and report as not deleted what this request did delete.
        std::set<std::string> named;
        for (const std::string& uuid : searches.front()->getSearchValues()) {
            if (!named.insert(Poco::toLower(uuid)).second) {
                continue;
            }
            const HTTPStatus one = updateDELETECacheInternal(service, resource, uuid, {});
            if (one == HTTPResponse::HTTP_ACCEPTED) {
                anyTakenOver = true;
            } else if (one != HTTPResponse::HTTP_OK) {
                if (failure == HTTPResponse::HTTP_OK) {
                    failure = one;
                }
                left += (left.empty() ? "" : ",") + uuid;
            }
        }
        if (failure != HTTPResponse::HTTP_OK) {
            // The deletions that went through stay; the answer names the rest.
            setDeleteError(retResponse, failure, "not deleted: " + left);
            return failure;
        }
        retResponse.setDataFromText(jsonDataOk, Command::HttpResponse::MIME_JSON);
        return anyTakenOver ? HTTPResponse::HTTP_ACCEPTED : HTTPResponse::HTTP_OK;
    }

    if (request.hasMessage()) {
        SFW_DB_DEBUG("DELETE contains message body.");
        return HTTPResponse::HTTP_BAD_REQUEST;
    }
    SFW_DB_DEBUG("DELETE on " + uri);
    m_dataHandler->clearMapperCache(service);
    const std::string& uuid = path.getElement();
    {
        const DBData::Element::Ptr element = selectElement(service, resource);
        DBData::XObject probe(element);
        if (element.isNull() || !selectXObjectByUUID(service, resource, uuid, probe, 0, false)) {
            SFW_DB_DEBUG("XObject " + uuid + " could not be found.");
            return HTTPResponse::HTTP_NOT_FOUND;
        }
    }
    std::vector<DBData::Endpoint> endpoints;
    if (!initial.elementData.isNull()) {
        endpoints = initial.elementData->getEndpoints();
    }
    std::vector<std::string> fields;
    if (request.hasFieldsCriteria()) {
        const auto filters = request.extractRenderCriteria<Command::FilterParameter>();
        if (filters.size() != 1 || filters.front().isNull()) {
            SFW_DB_DEBUG("DELETE denied - invalid query parameter");
            setDeleteError(retResponse, HTTPResponse::HTTP_BAD_REQUEST, "invalid query parameter");
            return HTTPResponse::HTTP_BAD_REQUEST;
        }
        for (const auto& field : filters.front()->getFields()) {
            if (DBData::Attribute::isDefaultAttribute(field.getName())) {
                SFW_DB_DEBUG("Can not delete default attribute " + field.getName() + ".");
                return HTTPResponse::HTTP_BAD_REQUEST;
            }
            fields.push_back(field.getName());
        }
    }
    if (!DBData::Endpoint::checkDeleteAllowed(endpoints, fields)) {
        SFW_DB_DEBUG("DELETE on element: access denied by endpoints");
        return HTTPResponse::HTTP_FORBIDDEN;
    }
    status = updateDELETECacheInternal(service, resource, uuid, fields);
    if (static_cast<int>(status) <= 299) {
        retResponse.setDataFromText(jsonDataOk, Command::HttpResponse::MIME_JSON);
    }
    return status;
}

}  // namespace Mapping
}  // namespace Wexa
