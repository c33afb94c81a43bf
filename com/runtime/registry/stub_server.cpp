#include "stub_server.h"

#include <memory>
#include <utility>

#include "stub_registration_impl.h"

namespace oz::com::registry {

void Stub_server::register_service(const nx::com::runtime::Service_id& /*service_id*/,
                                   const nx::com::runtime::Instance_id& /*instance_id*/, Registration_callback callback)
{
    if (!callback) {
        return;
    }
    // Nothing is tracked, so the same pair may be registered any number of
    // times.
    std::unique_ptr<Registration_base> registration = std::make_unique<Stub_registration_impl>();
    callback(std::move(registration));
}

void Stub_server::request_service_proxy(const nx::com::runtime::Service_id& /*service_id*/,
                                        const nx::com::runtime::Instance_id& /*instance_id*/)
{}

void Stub_server::subscribe_find_notification(Find_notification_callback /*callback*/) {}

} // namespace oz::com::registry
