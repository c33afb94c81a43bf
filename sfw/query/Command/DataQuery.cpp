/*
 * Answers a data request against one service or one resource. The service overload serves
 * service-level paths itself and passes other paths to the resource they name; the resource
 * overload serves its id or specification, a single element, or a list. Elements go through the
 * caller's access filter, if there is one, before renderQueryResult sorts, pages and converts
 * them. Both apply overloads turn exceptions derived from std::exception into an answer, and
 * nothing is kept between two requests.
 */
#include "sfw/query/Command/DataQuery.h"

#include "QueryLog.h"
#include "QueryText.h"

#include "sfw/rest/Command/ResponseObject.h"

#include <Poco/Exception.h>
#include <Poco/UUID.h>

#include <exception>
#include <string>

namespace Wexa {
namespace Command {

namespace {

using Data::ElementQueryResult;

void logError(const std::string& text)
{
    SFW_QUERY_LOG(Poco::Message::PRIO_ERROR, text);
}

// A request refused for what it asks (answered to its client, which asks as
// often as it likes): a debug line.
void logRefused(const std::string& text) { SFW_QUERY_LOG(Poco::Message::PRIO_DEBUG, text); }

QueryResponse textAnswer(QueryResult result, const std::string& text)
{
    return QueryResponse(QueryResponse::TEXT, Poco::Dynamic::Var(text), result);
}

// What the data model or the caller's filter throws is answered, not
// passed on: the request cannot be served.
QueryResponse internalError(const RequestBase& request, const std::string& what)
{
    // The exception text goes to the log alone. The client gets a fixed sentence, so details of
    // the data model do not reach it.
    logError("Query " + request.getUri().toString() + " failed: " + what);
    return textAnswer(PROCESSING_ERROR, "internal error");
}

// The checks run from general to specific: a readable path, then the right service, then the kinds
// the service serves itself. What is left after the switch needs a resource.
QueryResponse applyToService(const Data::Service& service, const RequestBase& request,
                             const ElementAccessFilterPtr& accessFilter)
{
    const UrlPath& path = request.getUrlPath();
    const UrlPath::Characteristic kind = path.getCharacteristic();
    if (kind == UrlPath::INVALID) {
        logRefused("Query " + request.getUri().toString() + " is invalid");
        return QueryResponse(INVALID_REQUEST, "invalid query");
    }
    // Copied once under the property's lock, so the comparison and the log line below use the same
    // name even if it changes meanwhile.
    const std::string serviceName = sfw_query::textOf(service.getName());
    if (kind == UrlPath::ROOT || kind == UrlPath::ROOT_ID || !path.isServiceEqual(serviceName)) {
        logRefused("Can not apply query " + request.getUri().toString() + " onto " +
                   sfw_query::textOf(service.getUri()));
        return QueryResponse(INVALID_REQUEST, "invalid query");
    }
    switch (kind) {
    case UrlPath::SERVICE_ID:
        return textAnswer(OK, service.getIdentification().toString());
    case UrlPath::SERVICE_SPEC:
        return QueryResponse(QueryResponse::JSON_OBJ, Poco::Dynamic::Var(service.getSpecificationAsJSON()), OK);
    case UrlPath::SERVICE: {
        const int level = static_cast<int>(request.getExpansionLevel());
        ResponseObject::Ptr response = new ResponseObject();
        response->setData(service.getDataAsJSON(level));
        // A trailing slash leaves the service's own description out: a path ending in "/svc" gets
        // the data plus FIELD_SERVICE, one ending in "/svc/" gets the data alone. The empty test
        // has to come first, because back() on an empty string is undefined.
        const std::string& uriPath = request.getUri().getPath();
        if (uriPath.empty() || uriPath.back() != '/') {
            response->setCustomField(ResponseObject::FIELD_SERVICE, service.toJSON(level));
        }
        return QueryResponse(QueryResponse::RESPONSE_OBJ, Poco::Dynamic::Var(response), OK);
    }
    default:
        break;
    }
    // The lookup gives nullptr for a name the service does not know, so the result must be tested
    // before it is dereferenced below.
    const Data::AbstractResource* resource = service.getResource(path.getResource());
    if (resource == nullptr) {
        logRefused("Resource " + path.getResource() + " is unknown for service " + serviceName);
        return QueryResponse(NOT_FOUND, "resource unknown");
    }
    // Goes through the public overload, which checks both names again and has its own handlers. A
    // standard exception thrown by the resource is therefore answered there and does not reach the
    // service overload's catch blocks.
    return DataQuery::apply(*resource, request, accessFilter);
}

// Fetches one element by id and treats it as a list of one, so the same filter and the same
// renderer serve single elements and lists.
QueryResponse applyToElement(const Data::AbstractResource& resource, const RequestBase& request,
                             const ElementAccessFilterPtr& accessFilter)
{
    const std::string& elementText = request.getUrlPath().getElement();
    Poco::UUID id;
    // Only the id's own text: Poco would also take it with text after it.
    if (!sfw_query::isElementIdText(elementText) || !id.tryParse(elementText)) {
        logRefused("Requested element identifier " + elementText + "is no valid uuid");
        return textAnswer(INVALID_REQUEST, "invalid element uuid");
    }
    Data::Element::Ptr element;
    // The element pointer is used only after success; otherwise the list stays empty and the
    // request ends as not found.
    const Data::OperationResult outcome = resource.getElement(id, element);
    ElementQueryResult found;
    if (outcome.isSuccess()) {
        found.push_back(element);
        if (!accessFilter.isNull()) {
            found = (*accessFilter)(found);
        }
    }
    // An element the filter hides reads exactly like a missing one.
    if (!outcome.isSuccess() || found.empty()) {
        logRefused("Requested element " + request.getUri().toString() + " not found");
        return QueryResponse(NOT_FOUND, outcome.isSuccess() ? std::string() : outcome.toString());
    }
    return DataQuery::renderQueryResult(found, request);
}

QueryResponse applyToResource(const Data::AbstractResource& resource, const RequestBase& request,
                              const ElementAccessFilterPtr& accessFilter)
{
    const UrlPath& path = request.getUrlPath();
    const UrlPath::Characteristic kind = path.getCharacteristic();
    if (kind == UrlPath::INVALID) {
        logRefused("Query " + request.getUri().toString() + " is invalid");
        return textAnswer(INVALID_REQUEST, "invalid query");
    }
    // The path must name exactly the resource that was passed in. A mismatch is logged as an error
    // and answered as a processing error, whereas the service overload treats a wrong service name
    // as an invalid request.
    if (!path.isServiceEqual(sfw_query::textOf(resource.getService().getName())) ||
        !path.isResourceEqual(sfw_query::textOf(resource.getName()))) {
        logError("Can not apply query " + request.getUri().toString() + " onto " +
                 sfw_query::textOf(resource.getUri()));
        return textAnswer(PROCESSING_ERROR, "internal error");
    }
    switch (kind) {
    case UrlPath::SERVICE_RESOURCE_ID:
        return textAnswer(OK, resource.getIdentification().toString());
    case UrlPath::SERVICE_RESOURCE_SPEC:
        return QueryResponse(QueryResponse::JSON_OBJ, Poco::Dynamic::Var(resource.getSpecificationAsJSON()), OK);
    case UrlPath::SERVICE_RESOURCE_ELEMENT:
        return applyToElement(resource, request, accessFilter);
    // The remaining kinds ask for the list of elements, which is fetched below.
    default:
        break;
    }
    // The outcome of the fetch is not looked at: whatever it delivered is
    // the answer (possibly nothing).
    ElementQueryResult elements;
    if (request.hasSearchCriteria()) {
        PropertyIndexCombinedQuery query;
        // createSearchQuery adds to the query it is given, so a fresh one is built for each
        // request.
        DataQuery::createSearchQuery(request, query);
        resource.findElements(query, elements);
    } else {
        resource.getElements(elements, 0, -1);
    }
    // Filtering comes before sorting and paging. The total and the page positions in the answer
    // thus count only elements the filter let through: if 50 are fetched and 20 pass, the total is
    // 20.
    if (!accessFilter.isNull()) {
        elements = (*accessFilter)(elements);
    }
    return DataQuery::renderQueryResult(elements, request);
}

}  // namespace

// Poco::Exception derives from std::exception, so its handler has to stand first. Otherwise the
// second one would take it and log only what what() gives, without the message that displayText()
// adds.
QueryResponse DataQuery::apply(const Data::Service& service, const RequestBase& request,
                               const ElementAccessFilterPtr& accessFilter)
{
    try {
        return applyToService(service, request, accessFilter);
    } catch (const Poco::Exception& e) {
        return internalError(request, e.displayText());
    } catch (const std::exception& e) {
        return internalError(request, e.what());
    }
}

// Reached from the service overload and by callers that already hold a resource, so it relies on
// no earlier check of the path.
QueryResponse DataQuery::apply(const Data::AbstractResource& resource, const RequestBase& request,
                               const ElementAccessFilterPtr& accessFilter)
{
    try {
        return applyToResource(resource, request, accessFilter);
    } catch (const Poco::Exception& e) {
        return internalError(request, e.displayText());
    } catch (const std::exception& e) {
        return internalError(request, e.what());
    }
}

// Translates the request's criteria into sub-queries appended to queryList, attribute criteria
// first. Two attribute criteria and one free-text criterion give three entries. Without search
// criteria the query stays as it came in.
void DataQuery::createSearchQuery(const RequestBase& request, PropertyIndexCombinedQuery& query)
{
    if (!request.hasSearchCriteria()) {
        return;
    }
    if (request.hasAttributeCriteria()) {
        for (const auto& criterion : request.extractSearchCriteria<AttributeValueSearch>()) {
            if (criterion.isNull()) {
                continue;
            }
            auto* sub = new Data::Base::IndexGenericValueQuery();
            // The smart pointer takes over the new object at once, so it is released if one of the
            // following copies throws. The raw pointer stays only because key and values belong to
            // the derived type.
            PropertyIndexCombinedQuery::QueryPtr held(sub);
            sub->key = criterion->getAttributeName();
            sub->values.insert(criterion->getSearchValues().begin(), criterion->getSearchValues().end());
            query.queryList.push_back(held);
        }
    }
    if (request.hasFreetextCriteria()) {
        for (const auto& criterion : request.extractSearchCriteria<AnyValueSearch>()) {
            if (criterion.isNull()) {
                continue;
            }
            // Unlike the attribute query, this one gets values but no key, so it is not tied to
            // one attribute.
            auto* sub = new Data::Base::IndexFreeTextQuery();
            PropertyIndexCombinedQuery::QueryPtr held(sub);
            sub->values.insert(criterion->getSearchValues().begin(), criterion->getSearchValues().end());
            query.queryList.push_back(held);
        }
    }
}

}  // namespace Command
}  // namespace Wexa
