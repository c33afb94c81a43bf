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
    return Filter::renderQueryResult(list, request);
}

}  // namespace Data
}  // namespace ServiceRegistry
}  // namespace Wexa
