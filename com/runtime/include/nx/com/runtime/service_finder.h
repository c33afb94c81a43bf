#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "nx/com/interface.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_handle.h"
#include "nx/com/runtime/service_id.h"

namespace nx::com::runtime {

// Continuing finds of service instances. The instance id "*" finds every
// instance of the service.
class Service_finder : nx::com::Interface {
public:
    // Held by the caller for as long as the find shall last; releasing the
    // last reference ends it.
    class Subscription_handle : public nx::com::Interface {};

    // The handler receives the current list of matching offered instances at
    // once and a new list after every change, on the runtime's worker thread;
    // it must not block. An empty handle means that no find was started.
    virtual std::shared_ptr<Subscription_handle>
    start_find_service(const Service_id& service, const Instance_id& instance,
                       std::function<void(const std::vector<Service_handle>&)> handler) = 0;
};

} // namespace nx::com::runtime
