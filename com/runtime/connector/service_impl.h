#pragma once

#include <memory>

#include "../core/thread_affinity_check.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_handle.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/connector/service_registry.h"

namespace oz::com::registry {
class Registration_base;
} // namespace oz::com::registry

namespace oz::com::connector {

class Registry;

// The registry's record of a registered provider. Its owner (the client
// dispatcher) holds the one lasting reference; releasing it withdraws the
// offer and ends the registration at the daemon. Worker thread only.
class Service_impl final :
    public Service_registry::Service_state_control,
    public std::enable_shared_from_this<Service_impl> {
public:
    Service_impl(Registry& registry, nx::com::runtime::Service_handle handle, nx::com::runtime::Service_id service_id,
                 nx::com::runtime::Instance_id instance_id, std::weak_ptr<Service_connector> connector,
                 Service_registry::Registration_handler handler);
    ~Service_impl() override;

    Service_impl(const Service_impl&) = delete;
    Service_impl& operator=(const Service_impl&) = delete;

    void start_offer() override;
    void stop_offer() override;
    bool is_offered() const override;

    void attempt_registration_at_registry();
    void registry_registration_callback(std::unique_ptr<oz::com::registry::Registration_base>&& registration);
    void invoke_registration_handler(Service_registry::Registration_result result);
    const std::weak_ptr<Service_connector>& get_service_connector() const;

private:
    // The registry sees offers and withdrawals strictly alternating.
    void internal_start_offer();
    void internal_stop_offer();

    bool m_offered{false};
    Registry& m_registry;
    nx::com::runtime::Service_handle m_handle;
    const nx::com::runtime::Service_id m_service_id;
    const nx::com::runtime::Instance_id m_instance_id;
    std::weak_ptr<Service_connector> m_service_connector;
    Service_registry::Registration_handler m_registration_handler;
    std::unique_ptr<oz::com::registry::Registration_base> m_daemon_registration;
    // Debug builds stop a call that comes from any thread but the worker thread.
    [[no_unique_address]] oz::com::Thread_affinity_check m_thread_check;
};

} // namespace oz::com::connector
