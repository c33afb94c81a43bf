#ifndef SFW_REST_COMMAND_QUERYFILTERJSON_H
#define SFW_REST_COMMAND_QUERYFILTERJSON_H

// A request's criteria applied to JSON data: for an array the searches,
// sorting (default: ascending by "id"), the page (default: the first 25 of
// more than 25 items), field selection and expansion, in that order; for
// one object field selection and expansion. The input is never changed:
// every item that is reduced, paged or expanded is a copy, down to the
// nested objects and arrays that change.
//
// Sorting is stable and its comparison is the framework's value order
// (numbers numerically, other values by their text, JSON null first). That
// order is not transitive across mixed kinds; the sort is written so that
// any comparison outcome only affects the order, never memory.

#include "sfw/rest/Command/Query/SortingParameter.h"
#include "sfw/rest/Command/Query/ValueSearch.h"
#include "sfw/rest/Command/RequestBase.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <vector>

namespace Wexa {
namespace Command {

class QueryFilterJSON {
public:
    using JsonObjectArray = std::vector<Poco::JSON::Object::Ptr>;
    using AnyValueSearchCollection = std::vector<Poco::SharedPtr<AnyValueSearch>>;
    using AttributeValueSearchCollection = std::vector<Poco::SharedPtr<AttributeValueSearch>>;

    QueryFilterJSON() = default;

    // `out_pJsonArray` may be `jsonArray` itself. `out_PagingObject` is
    // replaced when the result is a page, else left as it is.
    void filterJSONArrayByQuery(const Poco::JSON::Array& jsonArray, const RequestBase& reqCommand,
                                Poco::JSON::Array& out_pJsonArray, Poco::JSON::Object::Ptr& out_PagingObject) const;
    void filterJSONArrayByQuery(const Poco::JSON::Array& jsonArray, const RequestBase& reqCommand,
                                Poco::JSON::Array& out_pJsonArray) const;
    void filterJSONObjectByQuery(const Poco::JSON::Object& jsonObject, const RequestBase& reqCommand,
                                 Poco::JSON::Object& out_pJsonObject) const;

    static bool findContainedFreetexts(const Poco::JSON::Object& object, const AnyValueSearchCollection& criteria);
    static bool findContainedAttributePairs(const Poco::JSON::Object& object,
                                            const AttributeValueSearchCollection& criteria);
    static bool findContainedFields(const Poco::JSON::Object& object, const RequestBase::RenderCollection* criteria);

    // The order of two items under the criterion: true when `a` goes first.
    static bool precedes(const SortingParameter& order, const Poco::JSON::Object& a, const Poco::JSON::Object& b);

private:
    static bool applyResourceSearch(const Poco::JSON::Object& object, const AttributeValueSearchCollection& attributes,
                                    const AnyValueSearchCollection& freetexts);
    static void applySorting(const SortingParameter& order, JsonObjectArray& list);
    static void applyPaging(const RequestBase& reqCommand, const Paging& paging, JsonObjectArray& list,
                            Poco::JSON::Object::Ptr& out_PagingObject);
};

}  // namespace Command

// A new object with the members of `object` (their values shared).
Poco::JSON::Object::Ptr copyObject(const Poco::JSON::Object& object);

}  // namespace Wexa

#endif
