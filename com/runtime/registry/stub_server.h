#pragma once

#include "oz/com/registry/registry.h"

namespace oz::com::registry {

// Registry of a process without a daemon: accepts every registration at once,
// knows no other process and so never reports a find.
class Stub_server final : public Registry {
public:
    // Calls the callback before returning.
    void register_service(const nx::com::runtime::Service_id& service_id,
                          const nx::com::runtime::Instance_id& instance_id, Registration_callback callback) override;
    void request_service_proxy(const nx::com::runtime::Service_id& service_id,
                               const nx::com::runtime::Instance_id& instance_id) override;
    // The callback is dropped.
    void subscribe_find_notification(Find_notification_callback callback) override;
};

} // namespace oz::com::registry
