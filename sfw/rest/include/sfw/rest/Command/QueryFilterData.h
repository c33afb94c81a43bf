#ifndef SFW_REST_COMMAND_QUERYFILTERDATA_H
#define SFW_REST_COMMAND_QUERYFILTERDATA_H

// A request's criteria applied to a list of data-object pointers (a copy
// the caller owns; the objects are only read): searches on attribute
// values, sorting by attribute values (default: ascending by "id"; objects
// lacking an attribute after those that have it ascending, before them
// descending), one page
// (default: the first 25 of more than 25), and rendering through the
// expansion and field selection, into a response envelope.
//
// Container: a random-access sequence (std::deque, std::vector) of shared
// pointers to objects derived from Data::XObjectBase.

#include "sfw/rest/Command/Detail/MergeSort.h"
#include "sfw/rest/Command/Query/ExpandParameter.h"
#include "sfw/rest/Command/Query/FilterParameter.h"
#include "sfw/rest/Command/Query/Paging.h"
#include "sfw/rest/Command/Query/SortingParameter.h"
#include "sfw/rest/Command/Query/ValueSearch.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Data/XObjectBase.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <algorithm>
#include <functional>
#include <string>

namespace Wexa {
namespace Command {

template <class Container>
class QueryFilterData {
public:
    using container_type = Container;
    using item_type = typename Container::value_type;
    using RenderFunction = std::function<Poco::JSON::Object::Ptr(const item_type&)>;

    // Removes every item that fails an attribute search (AND), then every
    // item none of whose attribute values matches a free-text search.
    static void applySearchQuery(Container& list, const RequestBase& request)
    {
        for (const auto& search : request.extractSearchCriteria<AttributeValueSearch>()) {
            if (!search || !search->isValid()) {
                continue;
            }
            eraseIf(list, [&](const item_type& item) {
                const Data::AttributeValueBase* value = item->getValue(search->getAttributeName());
                return value == nullptr || !search->match(*value);
            });
        }
        for (const auto& search : request.extractSearchCriteria<AnyValueSearch>()) {
            if (!search || !search->isValid()) {
                continue;
            }
            eraseIf(list, [&](const item_type& item) {
                for (const auto& [name, attribute] : item->getAttributes()) {
                    if (attribute && attribute->getValueBase() != nullptr && search->match(*attribute->getValueBase())) {
                        return false;
                    }
                }
                return true;
            });
        }
    }

    // Sorts, pages and renders; "paging" when a page was cut.
    static Poco::SharedPtr<ResponseObject> renderQueryResult(Container& list, const RequestBase& request)
    {
        const auto sorting = request.getFirstCriterion<SortingParameter>();
        const SortingParameter order = sorting ? *sorting : SortingParameter::defaultOrder();
        if (order.isValid()) {
            Detail::mergeSort(list, [&order](const item_type& a, const item_type& b) { return precedes(order, *a, *b); });
        }
        Poco::JSON::Object::Ptr paging = new Poco::JSON::Object;
        applyPaging(list, request, *paging);

        const RenderFunction render = selectRenderFunction(request);
        Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
        for (const item_type& item : list) {
            if (const auto json = render(item)) {
                array->add(json);
            }
        }
        Poco::SharedPtr<ResponseObject> response = new ResponseObject(array);
        if (paging->size() > 0) {
            response->setPaging(paging);
        }
        return response;
    }

    // True when `a` goes before `b` under the ordered fields.
    static bool precedes(const SortingParameter& order, const Data::XObjectBase& a, const Data::XObjectBase& b)
    {
        for (const OrderedField& field : order.getFields()) {
            const Data::XObjectBase& x = field.isOrderDescending() ? b : a;
            const Data::XObjectBase& y = field.isOrderDescending() ? a : b;
            const Data::AttributeValueBase* xValue = x.getValue(field.getName());
            const Data::AttributeValueBase* yValue = y.getValue(field.getName());
            if (xValue == yValue) {
                continue;
            }
            // Whatever the direction: y lacking the value puts a first.
            if (yValue == nullptr) {
                return true;
            }
            if (xValue == nullptr) {
                return false;
            }
            const int result = xValue->compare(*yValue);
            if (result != 0) {
                return result < 0;
            }
        }
        return false;
    }

    // Cuts the list to the request's page (or the default one above 25
    // items) and fills `paging`; leaves both alone without paging.
    static void applyPaging(Container& list, const RequestBase& request, Poco::JSON::Object& paging)
    {
        const auto requested = request.getFirstCriterion<Paging>();
        if (!requested && list.size() <= Paging::PAGING_LIMIT_DEFAULT) {
            return;
        }
        const Paging criterion = requested ? *requested : Paging::createDefaultPaging();
        if (!criterion.isValid()) {
            return;
        }
        const int64_t total = static_cast<int64_t>(list.size());
        int64_t idPosition = 0;
        if (criterion.getType() == Paging::TYPE_UUID) {
            for (int64_t i = 0; i < total; ++i) {
                if (list[static_cast<size_t>(i)]->getId().toString() == criterion.getUUIDOffset()) {
                    idPosition = i;
                    break;
                }
            }
        }
        const Paging::Window page = criterion.window(total, idPosition);
        if (page.length < total) {
            Container kept(list.begin() + page.start, list.begin() + page.start + page.length);
            list.swap(kept);
        }
        paging.clear();
        const std::string firstId = list.empty() ? std::string() : list.front()->getId().toString();
        Paging::createPagingInfo(request, criterion.getType(), firstId, page.start, criterion.getLimit(),
                                 static_cast<uint64_t>(total), paging);
    }

    static RenderFunction selectRenderFunction(const RequestBase& request)
    {
        Poco::SharedPtr<ExpandParameter> expansion;
        if (const auto level = request.getFirstCriterion<LevelExpansion>()) {
            expansion = Poco::SharedPtr<ExpandParameter>(level);
        } else if (const auto properties = request.getFirstCriterion<PropertyExpansion>()) {
            expansion = Poco::SharedPtr<ExpandParameter>(properties);
        }
        if (expansion && !expansion->isValid()) {
            expansion = nullptr;
        }
        auto fields = request.getFirstCriterion<FilterParameter>();
        if (fields && !fields->isValid()) {
            fields = nullptr;
        }
        return [expansion, fields](const item_type& item) -> Poco::JSON::Object::Ptr {
            Poco::JSON::Object::Ptr json = expansion ? expansion->apply(*item) : item->toJSON(0);
            if (json && fields) {
                fields->applyFilter(*json);
            }
            return json;
        };
    }

private:
    template <class Predicate>
    static void eraseIf(Container& list, Predicate predicate)
    {
        list.erase(std::remove_if(list.begin(), list.end(), predicate), list.end());
    }
};

}  // namespace Command
}  // namespace Wexa

#endif
