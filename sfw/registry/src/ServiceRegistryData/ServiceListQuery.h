#ifndef SFW_REGISTRY_SERVICEREGISTRYDATA_SERVICELISTQUERY_H
#define SFW_REGISTRY_SERVICEREGISTRYDATA_SERVICELISTQUERY_H

// The registry's service list query: a request's searches, sort order,
// page and rendering applied to a copy of the store's list. Searches are
// literal text ("%" the only wildcard); without a page asked for, a list of
// more than 25 is cut to its first 25 with a "paging" member.

#include "ServiceRegistryData/ServiceRegistryMicroServiceInfo.h"

#include "sfw/rest/Command/ResponseObject.h"

#include <deque>

namespace Wexa {
namespace Command {
class RequestBase;
}

namespace ServiceRegistry {
namespace Data {

class ServiceListQuery {
public:
    using List = std::deque<Poco::SharedPtr<ServiceRegistryMicroServiceInfo>>;

    // Narrows, sorts and pages `list` in place and renders what is left.
    // `list` comes in ascending id order, the store's.
    // The matching primitives' exceptions pass through; `list` is the
    // caller's copy, the records are only read.
    static Command::ResponseObject::Ptr run(List& list, const Command::RequestBase& request);
};

}  // namespace Data
}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
