#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "nx/com/interface.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_finder.h"
#include "nx/com/runtime/service_handle.h"
#include "nx/com/runtime/service_id.h"

namespace oz::com::connector {

// Receives the complete list of matching offered instances; answers false to
// hear no more.
using Find_handler = std::function<bool(std::vector<nx::com::runtime::Service_handle>)>;

// Finds the instances offered in this process. The instance id "*" matches
// every instance of the service.
class Service_finder : public nx::com::Interface {
public:
    // Blocks for at most 100 ms; on the worker thread, which would have to run
    // the find it waits for, throws oz::com::Illegal_state_exception.
    virtual std::vector<nx::com::runtime::Service_handle>
    find_service(const nx::com::runtime::Service_id& service_id, const nx::com::runtime::Instance_id& instance_id) = 0;
    // The handler runs on the worker thread, first with the current list, then
    // on every change; releasing the handle ends the find.
    virtual std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
    start_find_service(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                       const nx::com::runtime::Instance_id& instance_id) = 0;
    // start_find_service for what this process offers itself: the daemon is
    // not asked for providers elsewhere, which start_find_service does while
    // nothing here matches. What a consumer process asks of this process
    // over the inter-process path is looked for so, so that no consumer can
    // make this process ask the daemon for what it names.
    virtual std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
    start_find_local_service(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                             const nx::com::runtime::Instance_id& instance_id)
    {
        return start_find_service(std::move(handler), service_id, instance_id);
    }
};

} // namespace oz::com::connector
