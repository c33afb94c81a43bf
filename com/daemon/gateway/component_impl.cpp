/*
 * Runs the gateway through its life and routes what reaches it. Received service discovery entries
 * are looked up by SOME/IP key and local finds by name, and the gateway found takes the call; an
 * entry that matches nothing is dropped silently. The tables are filled and sorted at construction
 * and keep their contents until destruction, so lookups can rely on the order. Stopping is
 * asynchronous: the gateways finish first, and a shared final step then stops service discovery
 * and the transport.
 */
#include "component_impl.h"

#include "oz/com/completed_future.h"
#include "oz/com/connector/component.h"
#include "oz/com/final_action.h"

namespace oz::com::bridge::someip::gateway {

Component_impl::~Component_impl()
{
    // The subscription's callback holds `this`, so it goes before the tables it searches. The name
    // table goes before the required interfaces because its pointers refer to components they own.
    m_find_subscription.reset();
    m_instance_names.clear();
    m_required_service_interfaces.clear();
    m_provided_services.clear();
}

void Component_impl::start()
{
    m_sd->start(*this);
    for (auto& entry : m_provided_services) {
        entry.component->start();
    }
    for (auto& entry : m_required_service_interfaces) {
        entry.component->start();
    }
    // Subscribing last means that a local find reaches interfaces whose start() has already been
    // called.
    auto notifier = m_connector->get_service_find_notifier();
    m_find_subscription = notifier->subscribe_find_notification(
        [this](nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id) {
            on_local_find(service_id.to_string(), instance_id.to_string());
        });
}

// A specific instance has no fallback here: with entries "*" and "1", a find of "2" starts
// nothing.
void Component_impl::on_local_find(const std::string& service_id, const std::string& instance_id)
{
    for_each_instance_name(m_instance_names, service_id, instance_id,
                           [](const Instance_name_entry& entry) { entry.component->start_find(); });
}

nx::com::Future<void> Component_impl::stop()
{
    m_find_subscription.reset();
    auto promise = std::make_shared<nx::com::Promise<void>>();
    auto result = promise->get_future();
    // Every continuation below shares this action, which runs when its last reference goes. It
    // uses `this`, so the object must outlive the returned future's completion.
    auto final_step = std::make_shared<oz::com::Final_action>([this, promise] {
        m_sd->stop();
        (void)m_transport->stop().then([promise](nx::com::Future<void>&&) { promise->set_value(); });
    });
    for (auto& entry : m_required_service_interfaces) {
        (void)entry.component->stop().then([final_step](nx::com::Future<void>&&) {});
    }
    for (auto& entry : m_provided_services) {
        (void)entry.component->stop().then([final_step](nx::com::Future<void>&&) {});
    }
    // The local reference kept the action from running while the loops were still stopping
    // gateways, even if some stopped at once. With no gateways at all, this reset runs it.
    final_step.reset();
    return result;
}

void Component_impl::on_find(const sd::Find_entry& entry)
{
    // A find may carry wildcards and so reach several gateways: instance 0xFFFF with major version
    // 1 reaches every version 1 instance of the service that also passes the minor version check.
    for_each_provided_service(m_provided_services, entry.service_id(), entry.instance_id(), entry.major_version(),
                              entry.minor_version(),
                              [&entry](Provided_service_entry& found) { found.component->find_indication(entry); });
}

void Component_impl::on_subscribe(const sd::Subscribe_entry& entry)
{
    if (auto* found = find_provided_service(m_provided_services, entry.service_id(), entry.major_version(),
                                            entry.instance_id())) {
        found->component->subscribe_indication(entry);
    }
}

void Component_impl::on_offer(const sd::Offer_entry& entry)
{
    // An interface configured for instance 0xFFFF takes an offer of instance 5 unless the table
    // has an entry for 5 itself. The major version must match exactly.
    if (auto* found = find_required_service_interface(m_required_service_interfaces, entry.service_id(),
                                                      entry.major_version(), entry.instance_id())) {
        found->component->handle_offer(entry);
    }
}

void Component_impl::on_subscribe_ack(const sd::Subscribe_ack_entry& entry)
{
    // Uses the same lookup as on_offer(), so an acknowledgement reaches the interface that handled
    // the offer with the same ids.
    if (auto* found = find_required_service_interface(m_required_service_interfaces, entry.service_id(),
                                                      entry.major_version(), entry.instance_id())) {
        found->component->handle_subscribe_ack(entry);
    }
}

std::unique_ptr<Component> create_component(std::shared_ptr<oz::com::connector::Component> connector,
                                            std::shared_ptr<protocol::Component> transport,
                                            std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                            std::shared_ptr<sd::Component> sd,
                                            std::shared_ptr<oz::com::service::iam::Component> access_control,
                                            const manifest::Manifest& manifest,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_unique<Component_impl>(std::move(connector), std::move(transport), std::move(timers),
                                            std::move(sd), std::move(access_control), manifest, std::move(logger));
}

} // namespace oz::com::bridge::someip::gateway
