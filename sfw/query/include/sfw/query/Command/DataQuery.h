#ifndef SFW_QUERY_COMMAND_DATAQUERY_H
#define SFW_QUERY_COMMAND_DATAQUERY_H

// REST read requests over the typed service data model: the addressed
// service, resource or element, the request's attribute and free-text
// searches over the resource's property indexes, the caller's access
// filter, then sorting, paging, expansion and field selection of the result.
// Every fault of a request is answered, never thrown: a sort over values of
// different types is an invalid request, and anything the data model or the
// caller's filter throws becomes a processing error.
//
// No state of its own; each call runs on the caller's thread. Results hold
// their elements through shared pointers, so an element removed while a
// query runs stays valid until the answer is built.

#include "sfw/data/Data/AbstractResource.h"
#include "sfw/data/Data/Base/IndexQuery.h"
#include "sfw/data/Data/Service.h"
#include "sfw/query/Util/CombinedQuery.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/service/DataAccess/QueryResponse.h"
#include "sfw/util/AbstractQuery.h"

#include <Poco/SharedPtr.h>

namespace Wexa {
namespace Command {

// The elements a requester may see; supplied by the caller, may be null.
using ElementAccessFilter = Util::AbstractFilter<Data::ElementQueryResult>;
using ElementAccessFilterPtr = Poco::SharedPtr<ElementAccessFilter>;
using PropertyIndexCombinedQuery = Util::CombinedQuery<Data::Base::PropertyIndexQuery>;

class DataQuery {
public:
    // A request addressed to the service or to anything below it.
    static QueryResponse apply(const Data::Service& service, const RequestBase& request,
                               const ElementAccessFilterPtr& accessFilter);
    // A request addressed to the resource, its id, its specification, one
    // of its elements or its element collection.
    static QueryResponse apply(const Data::AbstractResource& resource, const RequestBase& request,
                               const ElementAccessFilterPtr& accessFilter);
    // Appends one sub-query per attribute criterion, then one per free-text
    // criterion, in request order.
    static void createSearchQuery(const RequestBase& request, PropertyIndexCombinedQuery& query);
    // Sorts, pages, expands and trims the elements into a response object.
    static QueryResponse renderQueryResult(const Data::ElementQueryResult& elements, const RequestBase& request);
};

}  // namespace Command
}  // namespace Wexa

#endif
