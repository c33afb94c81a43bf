// wexa::Server: construction by host and port or from a configuration
// file, its settings, the first binding's port and absolute Uri, and the
// state callback.

#include "wexa/server.h"

#include <stdexcept>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/server.h"
#include "registration/server_registration.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/util/log_level.h"

namespace wexa {

namespace {

using RestConfiguration = ara::rest::config::Configuration;
using RestManager = ara::rest::config::ConfigurationManagerType<RestConfiguration>;

ara::rest::Uri RootUri()
{
    return ara::rest::Uri::Builder("/", ara::rest::GetDefaultAllocator()).ToUri();
}

// Routes with equal patterns by method ascending (the catch-all, whose mask
// is the largest, last), else the greater pattern first.
bool RouteBefore(const ara::rest::Route& a, const ara::rest::Route& b)
{
    if (a.GetPattern() == b.GetPattern()) {
        return static_cast<std::uint32_t>(a.GetRequestMethod()) < static_cast<std::uint32_t>(b.GetRequestMethod());
    }
    return a.GetPattern() > b.GetPattern();
}

// Whether `bindings` already holds the binding of (host, port): the same
// host and port, or for port 0 the same host on a dynamic port.
bool HasBinding(const RestConfiguration::Bindings& bindings, const std::string& host, std::uint16_t port)
{
    for (const auto& binding : bindings) {
        if (binding.GetHost() != host) {
            continue;
        }
        if (port == 0 ? binding.IsDynamicPort() : (!binding.IsDynamicPort() && binding.GetPort() == port)) {
            return true;
        }
    }
    return false;
}

ara::rest::config::Binding MakeBinding(const std::string& host, std::uint16_t port)
{
    ara::rest::config::Binding binding(host, port);
    if (port == 0) {
        binding.SetDynamicPort(true);
    }
    return binding;
}

// Stores the REST instance `key` with the binding (host, port): a known
// instance keeps its settings and gains the binding unless it has it.
void StoreHostBinding(const std::string& key, const std::string& host, std::uint16_t port)
{
    auto& manager = RestManager::Instance();
    RestConfiguration configuration(key);
    try {
        configuration = manager.Get(key);
    } catch (const ara::rest::ConfigurationException&) {
        // Not known yet: a fresh instance with this binding alone.
    }
    auto bindings = configuration.GetBindings();
    if (!HasBinding(bindings, host, port)) {
        bindings.push_back(MakeBinding(host, port));
        configuration.SetBindings(bindings);
    }
    manager.Add(configuration);
}

const ara::rest::config::Binding& FirstBinding(const RestConfiguration& configuration)
{
    return configuration.GetBindings().at(0);
}

} // namespace

std::shared_ptr<Server> Server::Make(const std::string& host, std::uint16_t port)
{
    return ara::rest::MakeSharedPointer<Server>(host, port);
}

std::shared_ptr<Server> Server::Make(const std::string& id, const std::string& file)
{
    return ara::rest::MakeSharedPointer<Server>(id, file);
}

Server::Server(const std::string& host, std::uint16_t port)
    : XObjectEndpoint(ara::rest::Uuid::MakeV4(), RootUri(), "Server"),
      m_router(&RouteBefore, ara::rest::GetDefaultAllocator()),
      m_instance_key(host + ":" + std::to_string(port)),
      m_executor(ara::rest::MakePointer<ScheduledTaskExecutor<void>>(ara::rest::GetDefaultAllocator(),
                                                                    kExecutorCapacity, std::size_t{1}))
{
    StoreHostBinding(m_instance_key, host, port);
    SetupCallbacks();
    m_executor->Start();
    m_registration = std::make_unique<detail::ServerRegistration>(*m_executor, m_instance_key);
}

Server::Server(const std::string& id, const std::string& file)
    : XObjectEndpoint(ara::rest::Uuid::MakeV4(), RootUri(), "Server"),
      m_router(&RouteBefore, ara::rest::GetDefaultAllocator()),
      m_instance_key(id),
      m_configuration_file(file),
      m_executor(ara::rest::MakePointer<ScheduledTaskExecutor<void>>(ara::rest::GetDefaultAllocator(),
                                                                    kExecutorCapacity, std::size_t{1}))
{
    auto& manager = config::ConfigurationManager::Instance();
    if (!manager.Configure(file)) {
        GetLogger().LogWarn() << file << " is not a valid configuration file";
    }
    const config::Configuration configuration = manager.Get(m_instance_key);
    m_allow_cors.store(configuration.GetCors());
    m_cors_origins.assign(configuration.GetCorsAllowedOrigins().begin(), configuration.GetCorsAllowedOrigins().end());
    m_include_timestamp.store(configuration.GetIncludeTimestamp());
    m_default_sorting_criterion = configuration.GetDefaultSortingCriterion();
    m_property_filters_enabled.store(configuration.IsPropertyFiltersEnabled());
    SetupCallbacks();
    m_executor->Start();
    m_registration = std::make_unique<detail::ServerRegistration>(*m_executor, m_instance_key);
}

Server::~Server()
{
    try {
        // Before the executor stops, which runs the DELETEs.
        if (m_registration && m_running.load()) {
            m_registration->OnStopping();
        }
        if (m_executor->IsRunning()) {
            // Safe on the executor's own worker: that thread is left to end
            // by itself instead of joining itself.
            m_executor->Stop();
        }
        // A server the application stopped already has nothing left to stop
        // (its REST server would refuse a second stop with a warning).
        if (m_running.load() || m_starting.load()) {
            Stop(true);
        }
    } catch (const std::exception& error) {
        GetLogger().LogError() << "ScheduledTaskExecutor stop failed, details:" << error.what();
    } catch (...) {
        GetLogger().LogError() << "ScheduledTaskExecutor stop failed, details: unknown";
    }
}

std::uint16_t Server::GetPort() const
{
    return FirstBinding(RestManager::Instance().Get(m_instance_key)).GetPort();
}

ara::rest::Uri Server::GetAbsoluteUri() const
{
    const auto configuration = RestManager::Instance().Get(m_instance_key);
    const auto& binding = FirstBinding(configuration);
    const bool secure = binding.GetCryptoPolicy() != ara::rest::config::CryptoPolicy::kOff;
    const std::string host = binding.IsIpv6() ? "[" + binding.GetHost() + "]" : binding.GetHost();
    const std::string text = std::string(secure ? "https" : "http") + "://" + host + ":" +
                             std::to_string(binding.GetPort()) + GetUri().GetPath().ToString(true);
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

std::vector<ara::rest::Uri> Server::GetRegistryURIs() const
{
    return m_registration->GetRegistryURIs();
}

void Server::RegisterServices(const std::vector<ara::rest::Uri>& registries)
{
    m_registration->RegisterServices(*this, registries);
}

void Server::SetCorsAllowedOrigins(Origins origins)
{
    std::lock_guard lock(m_settings_mutex);
    m_cors_origins = std::move(origins);
}

Server::Origins Server::GetCorsAllowedOrigins() const
{
    std::lock_guard lock(m_settings_mutex);
    return m_cors_origins;
}

void Server::SetDefaultSortingCriterion(const std::string& criterion)
{
    std::lock_guard lock(m_settings_mutex);
    m_default_sorting_criterion = criterion;
}

std::string Server::GetDefaultSortingCriterion() const
{
    std::lock_guard lock(m_settings_mutex);
    return m_default_sorting_criterion;
}

void Server::SetStateCallback(StateCallback callback)
{
    {
        std::lock_guard lock(m_state_callback_mutex);
        m_state_callback.swap(callback);
    }
    // The previous callback is destroyed here, outside the lock.
}

void Server::NotifyStateCallback(ServerState state)
{
    // A copy runs without the lock, so the callback may replace itself (or
    // stop or start the server) and a replacement never destroys a running
    // callback.
    StateCallback callback;
    {
        std::lock_guard lock(m_state_callback_mutex);
        callback = m_state_callback;
    }
    if (!callback) {
        return;
    }
    if (util::LogLevel::IsDebugEnabled(GetLogger())) {
        GetLogger().LogDebug() << "Calling state callback";
    }
    try {
        callback(state);
    } catch (const std::exception& error) {
        GetLogger().LogError() << "Error calling state handler. Reason:" << error.what();
    } catch (...) {
        GetLogger().LogError() << "Error calling state handler. Reason: unknown";
    }
}

} // namespace wexa
