#pragma once

#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"

namespace oz::com::connector {

// Receives the ids of a find that the communication daemon reports.
using Find_notification_function = std::function<void(nx::com::runtime::Service_id, nx::com::runtime::Instance_id)>;

class Service_find_notifier : public nx::com::Interface {
public:
    // The notifications last as long as the caller holds the result.
    virtual std::shared_ptr<Find_notification_function>
    subscribe_find_notification(Find_notification_function function) = 0;
};

} // namespace oz::com::connector
