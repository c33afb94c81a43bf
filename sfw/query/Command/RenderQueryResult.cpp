/*
 * Turns a list of elements into the response. Sorting comes before paging, so that a page is a
 * slice of the sorted list, and JSON is made after paging, so that only elements on the page are
 * converted. A list that cannot be sorted ends the work early, with the refusal carried in
 * SortOutcome. renderQueryResult is the way in and answers standard exceptions from these steps
 * with a plain internal error.
 */
#include "sfw/query/Command/DataQuery.h"
#include "sfw/query/Command/SortingFilter.h"

#include "QueryLog.h"

#include "sfw/rest/Command/ResponseObject.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace Wexa {
namespace Command {

namespace {

using Data::ElementQueryResult;

// The sorted list, or an answer that says why the request cannot be sorted.
struct SortOutcome {
    ElementQueryResult sorted;
    // When this is set, answer is the final response and sorted holds nothing usable, so callers
    // must test it first.
    bool answered = false;
    QueryResponse answer;
};

// The client's sorting, refused with 400: it asks as often as it likes.
QueryResponse unsortable(const RequestBase& request, const std::string& why)
{
    SFW_QUERY_LOG(Poco::Message::PRIO_DEBUG,
                  "Can not sort the result of query " + request.getUri().toString() + ": " + why);
    return QueryResponse(INVALID_REQUEST, "invalid request");
}

SortOutcome sortElements(const ElementQueryResult& elements, const RequestBase& request)
{
    SortOutcome outcome;
    // A request can report sort criteria and still yield no SortingParameter. That case is
    // answered with a JSON status object, not with the plain refusal used for values that cannot
    // be ordered.
    const Poco::SharedPtr<SortingParameter> sorting = request.getFirstCriterion<SortingParameter>();
    if (sorting.isNull()) {
        SFW_QUERY_LOG(Poco::Message::PRIO_DEBUG, "Invalid use of query keyword " + UrlPath::QUERY_SORTBY);
        const ResponseObject status(400, "invalid query parameter");
        outcome.answered = true;
        outcome.answer = QueryResponse(QueryResponse::JSON_OBJ, Poco::Dynamic::Var(status.getObject()), INVALID_REQUEST);
        return outcome;
    }
    // Values of different types have no order: the request is refused
    // before the sort, and a type that changes while the sort runs is
    // caught from it.
    const std::string field = findUnsortableField(elements, *sorting);
    if (!field.empty()) {
        outcome.answered = true;
        outcome.answer = unsortable(request, "the values of \"" + field + "\" have different types");
        return outcome;
    }
    // The keys are copied after the type check above, so they may differ from what it saw.
    // compareKeys throws when two kinds differ, and that ends here as a refusal instead of an
    // internal error.
    try {
        outcome.sorted = ElementSortingFilter(*sorting)(elements);
    } catch (const Poco::Exception& e) {
        outcome.answered = true;
        outcome.answer = unsortable(request, e.displayText());
    } catch (const std::exception& e) {
        outcome.answered = true;
        outcome.answer = unsortable(request, e.what());
    }
    return outcome;
}

// Cuts the list to the page and fills the paging object; nothing when
// there is no usable paging.
Poco::JSON::Object::Ptr applyPaging(ElementQueryResult& working, const RequestBase& request)
{
    Poco::SharedPtr<Paging> paging;
    if (request.hasPagingCriteria()) {
        paging = request.getFirstCriterion<Paging>();
    } else if (working.size() > Paging::PAGING_LIMIT_DEFAULT) {
        // A list above the default limit is paged even if the client did not ask for it. A list of
        // exactly that size still goes out whole.
        paging = new Paging("", std::to_string(Paging::PAGING_LIMIT_DEFAULT));
    }
    if (paging.isNull() || !paging->isValid()) {
        return {};
    }
    // Taken before the cut, so the paging object reports the size of the whole list and not of the
    // page.
    const auto total = static_cast<int64_t>(working.size());
    Poco::JSON::Object::Ptr pagingObject = new Poco::JSON::Object();
    int64_t start = 0;
    if (total > 0) {
        // Stays 0 when no element has the requested id, so the window is then computed from the
        // start of the list.
        int64_t idPosition = 0;
        if (paging->getType() == Paging::TYPE_UUID) {
            // Compared as text with the canonical form of each id.
            for (int64_t i = 0; i < total; ++i) {
                const Data::Element::Ptr& element = working[static_cast<size_t>(i)];
                const std::string id = element.isNull() ? std::string() : element->getIdentification().toString();
                if (id == paging->getUUIDOffset()) {
                    idPosition = i;
                    break;
                }
            }
        }
        const Paging::Window page = paging->window(total, idPosition);
        start = page.start;
        // A window over the whole list needs no copy. Otherwise, with a total of 10, start 4 and
        // length 3, positions 4, 5 and 6 are kept. The iterators rely on window() keeping start
        // plus length within the total.
        if (page.length < total) {
            ElementQueryResult cut;
            // A length of 0 leaves the new list empty. The swap then clears the page, while the
            // paging object still gets the full total.
            if (page.length > 0) {
                cut.assign(working.begin() + page.start, working.begin() + page.start + page.length);
            }
            working.swap(cut);
        }
    }
    // Also runs for an empty list, with start and total both 0, so the client still gets paging
    // information.
    Paging::createPagingInfo(request, paging->getType(), paging->getUUIDOffset(), start, paging->getLimit(),
                             static_cast<uint64_t>(total), *pagingObject);
    return pagingObject;
}

Poco::JSON::Array::Ptr render(const ElementQueryResult& working, const RequestBase& request)
{
    std::vector<std::string> properties;
    // A list of named properties takes precedence over the expansion level. If none can be read
    // from the request, the level decides.
    const bool byProperties = request.hasPropertyExpandCriteria() && request.getExpansionProperties(properties);
    const int level = static_cast<int>(request.getExpansionLevel());
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
    for (const Data::Element::Ptr& element : working) {
        // Null entries give no JSON, so the array can be shorter than the list it came from.
        if (element.isNull()) {
            continue;
        }
        array->add(byProperties ? element->toJSON(properties) : element->toJSON(level));
    }
    // The field filter works on the finished JSON in place, so it can only narrow what the
    // expansion above has produced.
    if (request.hasFieldsCriteria()) {
        const Poco::SharedPtr<FilterParameter> fields = request.getFirstCriterion<FilterParameter>();
        if (!fields.isNull()) {
            fields->applyFilter(*array);
        }
    }
    return array;
}

QueryResponse renderChecked(const ElementQueryResult& elements, const RequestBase& request)
{
    ElementQueryResult working;
    // Fewer than two elements have no order to establish, so their sort criteria are not looked
    // at.
    if (elements.size() >= 2 && request.hasSortbyCriteria()) {
        SortOutcome sorted = sortElements(elements, request);
        if (sorted.answered) {
            return sorted.answer;
        }
        working.swap(sorted.sorted);
    } else {
        working = elements;
    }
    const Poco::JSON::Object::Ptr pagingObject = applyPaging(working, request);
    const Poco::JSON::Array::Ptr array = render(working, request);

    ResponseObject::Ptr response = new ResponseObject();
    // A path to one element gets that object itself as data, without an array around it and
    // without paging. With nothing rendered, data is left unset.
    if (request.getUrlPath().getCharacteristic() == UrlPath::SERVICE_RESOURCE_ELEMENT) {
        if (array->size() > 0) {
            if (array->size() > 1) {
                SFW_QUERY_LOG(Poco::Message::PRIO_WARNING,
                              "Query result for a single element has more than one result object");
            }
            // Only the first object is delivered; further ones cause the warning above and are
            // dropped.
            response->setData(array->getObject(0));
        }
    } else {
        response->setData(array);
        if (!pagingObject.isNull()) {
            response->setPaging(pagingObject);
        }
    }
    return QueryResponse(QueryResponse::RESPONSE_OBJ, Poco::Dynamic::Var(response), OK);
}

}  // namespace

QueryResponse DataQuery::renderQueryResult(const ElementQueryResult& elements, const RequestBase& request)
{
    // Both handlers only note the text, so that one log line and one answer serve either kind of
    // exception.
    std::string failure;
    try {
        return renderChecked(elements, request);
    } catch (const Poco::Exception& e) {
        failure = e.displayText();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    SFW_QUERY_LOG(Poco::Message::PRIO_ERROR,
                  "Query " + request.getUri().toString() + " failed while rendering: " + failure);
    return QueryResponse(QueryResponse::TEXT, Poco::Dynamic::Var(std::string("internal error")), PROCESSING_ERROR);
}

}  // namespace Command
}  // namespace Wexa
