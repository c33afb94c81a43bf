#include "registration/server_registration.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "registration/service_registration_source.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/server.h"
#include "wexa/server_service.h"

namespace wexa::detail {

ServerRegistration::ServerRegistration(ScheduledTaskExecutor<void>& executor, std::string instance_key)
    : m_instance_key(instance_key), m_registrar(executor, std::move(instance_key))
{
}

ServerRegistration::Registries ServerRegistration::GetRegistryURIs() const
{
    const auto configured = config::ConfigurationManager::Instance().Get(m_instance_key).GetRegistryUris();
    Registries registries(configured.begin(), configured.end());
    {
        std::lock_guard guard(m_mutex);
        registries.insert(registries.end(), m_kept.begin(), m_kept.end());
    }
    std::sort(registries.begin(), registries.end());
    registries.erase(std::unique(registries.begin(), registries.end()), registries.end());
    return registries;
}

void ServerRegistration::RegisterServices(Server& server, const Registries& registries)
{
    {
        std::lock_guard guard(m_mutex);
        if (!m_started) {
            m_kept.insert(m_kept.end(), registries.begin(), registries.end());
            return;
        }
    }
    const auto lock = server.LockChildren();
    for (const auto& service : server.GetChildren()) {
        if (service && service->IsPublished()) {
            RegisterService(service, registries);
        }
    }
}

void ServerRegistration::OnStarting(std::vector<std::shared_ptr<ServerService>> services)
{
    std::lock_guard guard(m_mutex);
    m_starting = true;
    m_pending = std::move(services);
}

void ServerRegistration::OnStartFailed()
{
    std::lock_guard guard(m_mutex);
    m_starting = false;
    m_pending.clear();
}

void ServerRegistration::OnStarted(Server& server)
{
    std::vector<std::shared_ptr<ServerService>> services;
    {
        std::lock_guard guard(m_mutex);
        m_started = true;
        m_starting = false;
        services.swap(m_pending);
    }
    // Runs on the REST server's thread: a failure is logged, not thrown. A
    // service removed meanwhile is detached: its pass sends nothing.
    try {
        const auto registries = GetRegistryURIs();
        for (const auto& service : services) {
            if (service && service->IsPublished()) {
                RegisterService(service, registries);
            }
        }
    } catch (const std::exception& error) {
        server.GetLogger().LogError() << "Service registration at start failed, details:" << error.what();
    }
}

void ServerRegistration::OnAdded(const std::shared_ptr<ServerService>& service)
{
    if (!service || !service->IsPublished()) {
        return;
    }
    {
        std::lock_guard guard(m_mutex);
        if (!m_started) {
            if (m_starting) {
                m_pending.push_back(service);
            }
            return;
        }
    }
    try {
        RegisterService(service, GetRegistryURIs());
    } catch (const std::exception& error) {
        service->GetLogger().LogError() << "Service (" << service->GetName()
                                        << ") registration failed, details:" << error.what();
    }
}

void ServerRegistration::OnRemoved(const ara::rest::Uuid& id)
{
    m_registrar.Deregister(id.ToString()).wait();
}

std::future<void> ServerRegistration::TakeBack(const ara::rest::Uuid& id)
{
    return m_registrar.DeregisterIfRegistered(id.ToString());
}

void ServerRegistration::OnStopping()
{
    {
        std::lock_guard guard(m_mutex);
        m_started = false;
        m_starting = false;
        m_pending.clear();
    }
    m_registrar.DeregisterAll().wait();
}

void ServerRegistration::RegisterService(const std::shared_ptr<ServerService>& service, const Registries& registries)
{
    try {
        // The future is ready after the first pass; nobody waits for it.
        static_cast<void>(m_registrar.Register(service->GetUuid().ToString(),
                                               std::make_shared<ServiceRegistrationSource>(service), registries));
    } catch (const std::exception& error) {
        service->GetLogger().LogError() << "Service (" << service->GetName()
                                        << ") registration failed, details:" << error.what();
    }
}

} // namespace wexa::detail
