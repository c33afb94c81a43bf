#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "nx/com/interface.h"
#include "oz/com/cpp_binding/proxy/required_event_base.h"

namespace oz::com::cpp_binding::proxy {

// The client port's only view of a registered proxy event. The guard behind
// it decides when the event may go, so the client port never owns the event
// longer than one delivery.
class Event_ptr_base : public nx::com::Interface {
public:
    ~Event_ptr_base() override;

    // The event, null once it is gone, and a function (possibly empty) that
    // the caller runs once it has finished with the event and let go of it.
    using Locked = std::pair<std::shared_ptr<Required_event_base>, std::function<void()>>;

    virtual Locked lock() = 0;
};

} // namespace oz::com::cpp_binding::proxy
