#pragma once

#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"

namespace oz::com::registry {

// A registration held at the communication daemon. Whoever owns the handle
// keeps the registration; destroying it withdraws the registration.
class Registration_base {
public:
    virtual ~Registration_base() = default;

protected:
    Registration_base() = default;
    Registration_base(const Registration_base&) = default;
    Registration_base& operator=(const Registration_base&) = default;
};

// The process's way to the daemon's service registry, as the service connector
// uses it. Callbacks arrive on the runtime's worker thread.
class Registry : public nx::com::Interface {
public:
    // Receives the new registration, or an empty pointer when the daemon
    // refused the pair.
    using Registration_callback = std::function<void(std::unique_ptr<Registration_base>&&)>;
    // Receives the ids of a find that the daemon reports.
    using Find_notification_callback = std::function<void(nx::com::runtime::Service_id, nx::com::runtime::Instance_id)>;

    virtual void register_service(const nx::com::runtime::Service_id& service_id,
                                  const nx::com::runtime::Instance_id& instance_id, Registration_callback callback) = 0;
    // Fire and forget: a known provider later shows up as a local offer.
    virtual void request_service_proxy(const nx::com::runtime::Service_id& service_id,
                                       const nx::com::runtime::Instance_id& instance_id) = 0;
    virtual void subscribe_find_notification(Find_notification_callback callback) = 0;

    // Receives the ids of a find that the daemon refused (this process or
    // its user holds its share of finds): nothing is kept for it there, so
    // no provider is reported for it unless it is asked for again.
    using Find_refusal_callback = std::function<void(nx::com::runtime::Service_id, nx::com::runtime::Instance_id)>;
    // The first callback stays. A registry that refuses no find never calls
    // it.
    virtual void subscribe_find_refusals(Find_refusal_callback /*callback*/) {}
};

} // namespace oz::com::registry
