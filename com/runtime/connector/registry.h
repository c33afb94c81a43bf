/*
 * Puts four interfaces on one object, so that clients, providers and finds work on the same set of
 * instances. A provider obtained through register_service is offered and withdrawn through
 * start_offer and stop_offer, which bring waiting clients and running finds up to date; releasing
 * the provider also withdraws it. Instance state lives in m_instance_management and finds in
 * m_find_management.
 */
#pragma once

#include <memory>
#include <vector>

#include "../core/thread_affinity_check.h"
#include "oz/com/connector/client_registry.h"
#include "oz/com/connector/service_find_notifier.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/connector/service_registry.h"
#include "service_find_management.h"
#include "service_instance_management.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::registry {
class Registry;
} // namespace oz::com::registry

namespace oz::com::connector {

// The process's directory of service instances: pairs providers with waiting
// consumers and answers finds. Always owned by a std::shared_ptr; call init
// once right after creation. Works on the worker thread only, except
// find_service, start_find_service and subscribe_find_notification.
class Registry final :
    public Client_registry,
    public Service_registry,
    public Service_finder,
    public Service_find_notifier,
    public std::enable_shared_from_this<Registry> {
public:
    Registry(std::shared_ptr<oz::com::registry::Registry> daemon_registry,
             std::shared_ptr<oz::com::Task_executor> executor);
    ~Registry() override;

    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Throws std::bad_weak_ptr when no shared_ptr owns the object yet.
    void init();

    // The handler runs at once if the instance is offered, even before this returns, and again
    // each time the instance is offered anew.
    std::shared_ptr<Client_impl> register_client(nx::com::runtime::Service_handle handle,
                                                 Service_available_handler handler) override;
    // Returns null, after the handler got already_registered, while another provider holds the id
    // pair. A system-scope provider refused by the daemon keeps holding the pair until it is
    // released.
    std::shared_ptr<Service_state_control> register_service(nx::com::runtime::Service_id service_id,
                                                            nx::com::runtime::Instance_id instance_id,
                                                            std::weak_ptr<Service_connector> connector,
                                                            Registration_handler handler, Service_scope scope) override;
    std::vector<nx::com::runtime::Service_handle>
    find_service(const nx::com::runtime::Service_id& service_id,
                 const nx::com::runtime::Instance_id& instance_id) override;
    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
    start_find_service(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                       const nx::com::runtime::Instance_id& instance_id) override;
    // The same find narrowed to Scope::this_process.
    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
    start_find_local_service(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                             const nx::com::runtime::Instance_id& instance_id) override;
    std::shared_ptr<Find_notification_function>
    subscribe_find_notification(Find_notification_function function) override;

    // Waiting clients get the connector first, then matching finds re-run.
    void start_offer(const nx::com::runtime::Service_id& service_id, const nx::com::runtime::Instance_id& instance_id);
    // Clients stay with the instance and are served again at its next offer.
    void stop_offer(const nx::com::runtime::Service_id& service_id, const nx::com::runtime::Instance_id& instance_id);

    // Listed in the order of their offers; an instance withdrawn and offered again moves to the
    // end.
    std::vector<std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>>
    get_offered_service_instances(const nx::com::runtime::Service_id& service_id,
                                  const nx::com::runtime::Instance_id& instance_id) const;
    std::shared_ptr<oz::com::registry::Registry> get_registry() const;
    std::size_t kept_finds() const { return m_find_management.kept_finds(); }

private:
    std::shared_ptr<oz::com::registry::Registry> m_daemon_registry;
    Service_instance_management m_instance_management;
    // Declared after the instances, so it is destroyed before them.
    Service_find_management m_find_management;
    // Debug builds stop a call that comes from any thread but the worker thread.
    [[no_unique_address]] oz::com::Thread_affinity_check m_thread_check;
};

} // namespace oz::com::connector
