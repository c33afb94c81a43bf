/*
 * Forwards to two helpers: one keeps the instances and their offers, the other keeps the finds.
 * Registering a provider ties it to the instance of its id pair, and registering a client adds it
 * to the instance behind its handle, so the two sides meet there in whichever order they come. An
 * offer change first updates the instances and then tells the finds. The registering, offering and
 * listing calls assert the owner thread; the find calls do not.
 */
#include "registry.h"

#include <utility>

#include "client_impl.h"
#include "oz/com/registry/registry.h"
#include "oz/com/task_executor.h"
#include "service_impl.h"

namespace oz::com::connector {

Registry::Registry(std::shared_ptr<oz::com::registry::Registry> daemon_registry,
                   std::shared_ptr<oz::com::Task_executor> executor)
    : m_daemon_registry(std::move(daemon_registry)), m_find_management(std::move(executor))
{}

Registry::~Registry() = default;

// This cannot be done in the constructor: shared_from_this needs a shared_ptr that already owns
// the object and throws std::bad_weak_ptr otherwise.
void Registry::init() { m_find_management.init(shared_from_this()); }

std::shared_ptr<Client_impl> Registry::register_client(nx::com::runtime::Service_handle handle,
                                                       Service_available_handler handler)
{
    m_thread_check.assert_on_owner_thread();
    // A second copy of the handle, because the next line moves the parameter away and the instance
    // is still needed to add the client.
    const nx::com::runtime::Service_handle instance = handle;
    auto client = std::make_shared<Client_impl>(std::move(handle), std::move(handler));
    // An instance that is already offered runs the client's handler inside this call, so the
    // caller may be called back before it holds the returned client.
    instance->access_impl().add_client(client);
    return client;
}

std::shared_ptr<Service_registry::Service_state_control>
Registry::register_service(nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
                           std::weak_ptr<Service_connector> connector, Registration_handler handler,
                           Service_scope scope)
{
    m_thread_check.assert_on_owner_thread();
    std::shared_ptr<const Registry> self = shared_from_this();
    auto instance = m_instance_management.get_service_instance(service_id, instance_id, std::move(self));
    // The handler runs before the null return, so a caller is told of the refusal while still
    // inside this call.
    if (instance->assigned_service_valid()) {
        handler(Registration_result::already_registered);
        return nullptr;
    }
    auto service = std::make_shared<Service_impl>(*this, instance, std::move(service_id), std::move(instance_id),
                                                  std::move(connector), std::move(handler));
    // Set before any result is reported, so a second registration of the pair made from within the
    // handler already finds it taken.
    instance->set_service(service);
    if (scope == Service_scope::system) {
        service->attempt_registration_at_registry();
    } else {
        service->invoke_registration_handler(Registration_result::ok);
    }
    return service;
}

std::vector<nx::com::runtime::Service_handle> Registry::find_service(const nx::com::runtime::Service_id& service_id,
                                                                     const nx::com::runtime::Instance_id& instance_id)
{
    return m_find_management.find_service(service_id, instance_id);
}

std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
Registry::start_find_service(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                             const nx::com::runtime::Instance_id& instance_id)
{
    return m_find_management.start_find_service(std::move(handler), service_id, instance_id);
}

std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
Registry::start_find_local_service(Find_handler handler, const nx::com::runtime::Service_id& service_id,
                                   const nx::com::runtime::Instance_id& instance_id)
{
    return m_find_management.start_find_service(std::move(handler), service_id, instance_id,
                                                Service_find_management::Scope::this_process);
}

std::shared_ptr<Find_notification_function> Registry::subscribe_find_notification(Find_notification_function function)
{
    return m_find_management.subscribe_find_notification(std::move(function));
}

void Registry::start_offer(const nx::com::runtime::Service_id& service_id,
                           const nx::com::runtime::Instance_id& instance_id)
{
    m_thread_check.assert_on_owner_thread();
    // The switch has to come before the notification, because finds that re-run must meet the new
    // state; the other way round they would report the instances as they were before the offer.
    m_instance_management.switch_to_offered_state(service_id, instance_id);
    m_find_management.state_change_notify(service_id, instance_id);
}

void Registry::stop_offer(const nx::com::runtime::Service_id& service_id,
                          const nx::com::runtime::Instance_id& instance_id)
{
    m_thread_check.assert_on_owner_thread();
    m_instance_management.switch_to_not_offered_state(service_id, instance_id);
    m_find_management.state_change_notify(service_id, instance_id);
}

std::vector<std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>>
Registry::get_offered_service_instances(const nx::com::runtime::Service_id& service_id,
                                        const nx::com::runtime::Instance_id& instance_id) const
{
    m_thread_check.assert_on_owner_thread();
    return m_instance_management.get_offered_service_instances(service_id, instance_id);
}

std::shared_ptr<oz::com::registry::Registry> Registry::get_registry() const { return m_daemon_registry; }

} // namespace oz::com::connector
