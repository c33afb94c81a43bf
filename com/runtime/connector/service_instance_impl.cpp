/*
 * Brings a provider and its waiting clients together, whichever comes first. A client added while
 * the instance is offered gets the provider's connector at once; one added earlier gets it when
 * notify_assigned_clients runs, which needs set_offered(true) and a living provider beforehand.
 * Provider and clients are held weakly, so the record does not prolong their lives.
 */
#include "service_instance_impl.h"

#include <algorithm>
#include <utility>

#include "client_impl.h"
#include "registry.h"
#include "service_impl.h"

namespace nx::com::runtime::detail {

Service_instance_impl::Service_instance_impl(Service_id service_id, Instance_id instance_id,
                                             std::shared_ptr<const oz::com::connector::Registry> registry)
    : m_service_id(std::move(service_id)), m_instance_id(std::move(instance_id)), m_registry(std::move(registry))
{}

Service_instance_impl::~Service_instance_impl() = default;

const Instance_id& Service_instance_impl::get_instance_id() const { return m_instance_id; }

const Service_id& Service_instance_impl::get_service_id() const { return m_service_id; }

Service_instance_impl& Service_instance_impl::access_impl() { return *this; }

void Service_instance_impl::set_service(const std::shared_ptr<oz::com::connector::Service_impl>& service)
{
    m_thread_check.assert_on_owner_thread();
    m_assigned_service = service;
}

bool Service_instance_impl::assigned_service_valid() const { return !m_assigned_service.expired(); }

void Service_instance_impl::set_offered(bool offered)
{
    m_thread_check.assert_on_owner_thread();
    m_offered = offered;
}

bool Service_instance_impl::is_offered() const { return m_offered; }

void Service_instance_impl::add_client(const std::shared_ptr<oz::com::connector::Client_impl>& client)
{
    m_thread_check.assert_on_owner_thread();
    // Listed even when served right below, so that a later offer reaches this client again.
    m_assigned_clients.push_back(client);
    if (!m_offered) {
        return;
    }
    if (auto service = m_assigned_service.lock()) {
        // A copy, since the getter returns a reference to the provider's own member, which must
        // not be moved from.
        std::weak_ptr<oz::com::connector::Service_connector> connector = service->get_service_connector();
        client->get_service_available_handler()(std::move(connector));
    }
}

void Service_instance_impl::notify_assigned_clients()
{
    m_thread_check.assert_on_owner_thread();
    if (!m_offered) {
        return;
    }
    // The strong reference keeps the provider alive through the loop, even if a handler releases
    // its owner's reference.
    const auto service = m_assigned_service.lock();
    if (!service) {
        return;
    }
    cleanup();
    // A handler may register or release clients while the loop runs.
    const auto clients = m_assigned_clients;
    for (const auto& weak_client : clients) {
        // A client released by an earlier handler in this loop is still in the copy; lock() then
        // gives null and it is skipped.
        if (auto client = weak_client.lock()) {
            std::weak_ptr<oz::com::connector::Service_connector> connector = service->get_service_connector();
            client->get_service_available_handler()(std::move(connector));
        }
    }
}

void Service_instance_impl::cleanup()
{
    m_thread_check.assert_on_owner_thread();
    std::erase_if(m_assigned_clients, [](const auto& client) { return client.expired(); });
}

} // namespace nx::com::runtime::detail
