#include "ServiceRegistryData/ServiceListQuery.h"

#include "sfw/rest/Command/QueryFilterData.h"
#include "sfw/rest/Command/RequestBase.h"

namespace Wexa {
namespace ServiceRegistry {
namespace Data {

Command::ResponseObject::Ptr ServiceListQuery::run(List& list, const Command::RequestBase& request)
{
    using Filter = Command::QueryFilterData<List>;
    Filter::applySearchQuery(list, request);
    if (request.getFirstCriterion<Command::SortingParameter>()) {
        return Filter::renderQueryResult(list, request);
    }
    // The default order is ascending id, the order the store keeps: a list
    // of hundreds is not sorted again for every request.
    Poco::JSON::Object::Ptr paging = new Poco::JSON::Object;
    Filter::applyPaging(list, request, *paging);
    const Filter::RenderFunction render = Filter::selectRenderFunction(request);
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    for (const auto& item : list) {
        if (const auto json = render(item)) {
            array->add(json);
        }
    }
    Command::ResponseObject::Ptr response = new Command::ResponseObject(array);
    if (paging->size() > 0) {
        response->setPaging(paging);
    }
    return response;
}

}  // namespace Data
}  // namespace ServiceRegistry
}  // namespace Wexa
