/*
 * Tracks one provider's offer state and its registration at the daemon. The public start and stop
 * calls check the thread, then go through internal helpers that change m_offered and tell the
 * connector's registry. Registration is a round trip: the ids go to the daemon's registry together
 * with a callback, and the answer comes back through registry_registration_callback, which keeps
 * the registration and passes the result to the handler given at construction.
 */
#include "service_impl.h"

#include <utility>

#include "oz/com/registry/registry.h"
#include "registry.h"

namespace oz::com::connector {

Service_impl::Service_impl(Registry& registry, nx::com::runtime::Service_handle handle,
                           nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
                           std::weak_ptr<Service_connector> connector, Service_registry::Registration_handler handler)
    : m_registry(registry), m_handle(std::move(handle)), m_service_id(std::move(service_id)),
      m_instance_id(std::move(instance_id)), m_service_connector(std::move(connector)),
      m_registration_handler(std::move(handler))
{}

Service_impl::~Service_impl()
{
    // The handle keeps the instance, and through it the registry, alive
    // until the members go, so the withdrawal still finds both.
    internal_stop_offer();
}

void Service_impl::start_offer()
{
    m_thread_check.assert_on_owner_thread();
    internal_start_offer();
}

void Service_impl::stop_offer()
{
    m_thread_check.assert_on_owner_thread();
    internal_stop_offer();
}

bool Service_impl::is_offered() const { return m_offered; }

void Service_impl::internal_start_offer()
{
    // A repeated start ends here, so two starts in a row reach the registry once.
    if (m_offered) {
        return;
    }
    // Set before the registry is called, so a call that re-enters from there already sees the new
    // state.
    m_offered = true;
    m_registry.start_offer(m_service_id, m_instance_id);
}

void Service_impl::internal_stop_offer()
{
    if (!m_offered) {
        return;
    }
    m_offered = false;
    m_registry.stop_offer(m_service_id, m_instance_id);
}

void Service_impl::attempt_registration_at_registry()
{
    m_thread_check.assert_on_owner_thread();
    auto daemon_registry = m_registry.get_registry();
    // Needs an owning shared_ptr; without one, as in the constructor, shared_from_this throws
    // std::bad_weak_ptr.
    auto self = shared_from_this();
    daemon_registry->register_service(
        m_service_id, m_instance_id,
        [self = std::move(self)](std::unique_ptr<oz::com::registry::Registration_base>&& registration) {
            // When only this callback still holds the record, its owner has
            // gone; the registration is dropped again by the caller.
            if (self.use_count() > 1) {
                self->registry_registration_callback(std::move(registration));
            }
        });
}

void Service_impl::registry_registration_callback(std::unique_ptr<oz::com::registry::Registration_base>&& registration)
{
    m_thread_check.assert_on_owner_thread();
    // A null registration is the daemon's refusal; m_daemon_registration then stays as it was.
    if (registration) {
        // Stored before the handler runs, so the record already owns the registration when the
        // handler hears ok.
        m_daemon_registration = std::move(registration);
        invoke_registration_handler(Service_registry::Registration_result::ok);
    } else {
        invoke_registration_handler(Service_registry::Registration_result::already_registered);
    }
}

void Service_impl::invoke_registration_handler(Service_registry::Registration_result result)
{
    m_thread_check.assert_on_owner_thread();
    m_registration_handler(result);
}

const std::weak_ptr<Service_connector>& Service_impl::get_service_connector() const { return m_service_connector; }

} // namespace oz::com::connector
