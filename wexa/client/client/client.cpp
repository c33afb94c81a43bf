/*
 * Keeps a list of service registries and, as its children, one merged list of the services they
 * hold. Refresh fetches from the registries one after the other and merges the outcome; several
 * getters and finders start it themselves when there are no children yet. m_registry_mutex guards
 * the registry list, the count of running walks and the registries reported gone, and is released
 * while services are fetched or merged. Initialize links the registries to the client through
 * shared_from_this, so the client has to be owned by a shared_ptr before the first Refresh.
 */
#include "wexa/client.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "ara/log/logging.h"
#include "list/child_lookup.h"
#include "registry/host_clients.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/query.h"
#include "wexa/util/log_level.h"

namespace wexa {

namespace {

// Path and scheme are left out, so registries on the same host and port share one id and with it
// one configuration.
std::string registry_id(const ara::rest::Uri& uri)
{
    return detail::HostPortId(uri.GetHost(), uri.GetPort());
}

} // namespace

Client::Client() : m_logger(ara::log::CreateLogger("WEXA", "NX WEXA")), m_configuration_file(kDefaultConfigurationFile)
{
}

Client::Client(const std::string& instance_id, const std::string& configuration_file)
    : m_logger(ara::log::CreateLogger("WEXA", "NX WEXA")),
      m_instance_id(instance_id),
      m_configuration_file(configuration_file)
{
    auto& store = config::ConfigurationManager::Instance();
    // A failed Configure only gives a warning; construction goes on with whatever the store
    // answers for m_instance_id.
    if (!store.Configure(m_configuration_file)) {
        m_logger.LogWarn() << m_configuration_file << "is not valid configuration file";
    }
    const config::Configuration own = store.Get(m_instance_id);
    for (const auto& uri : own.GetRegistryUris()) {
        // The registry's client is made with the registry view: its
        // configuration has to be in place before.
        PrepareConfiguration(uri);
        // No refresh here: Refresh would reach shared_from_this, which throws while the
        // constructor is still running because no shared_ptr owns the client yet.
        Add(ara::rest::MakeSharedPointer<ServiceRegistry>(uri), false);
    }
}

// The registry's own host and port serve as the instance id, so PrepareConfiguration has nothing
// to copy for this registry. Registries added later from another host or port get a copy of the
// configuration stored under that id.
Client::Client(const ara::rest::Uri& registry)
    : m_logger(ara::log::CreateLogger("WEXA", "NX WEXA")),
      m_instance_id(registry_id(registry)),
      m_configuration_file(kDefaultConfigurationFile)
{
    Add(ara::rest::MakeSharedPointer<ServiceRegistry>(registry), false);
}

Client::~Client()
{
    try {
        // Registries and services are shared and can outlive the client, so their callbacks are
        // reset before its members go.
        ResetCallbacks();
    } catch (...) {
        // Nothing leaves a destructor; the members go anyway.
    }
}

// Stores the client's configuration a second time under the registry's host and port id. With
// instance id "app" and a registry on host h, port 80, the settings of "app" are then also found
// under the id made from h and 80.
void Client::PrepareConfiguration(const ara::rest::Uri& registry)
{
    if (m_instance_id.empty()) {
        return;
    }
    auto& store = config::ConfigurationManager::Instance();
    const config::Configuration own = store.Get(m_instance_id);
    const std::string id = registry_id(registry);
    if (id == m_instance_id) {
        return;
    }
    store.Add(config::Configuration(id, own));
}

void Client::Initialize()
{
    // Quick way out without the lock. The flag is tested again below, since another thread may
    // have finished the work while this one waited for the mutex.
    if (m_initialized.load()) {
        return;
    }
    const auto self = shared_from_this();
    std::lock_guard lock(m_registry_mutex);
    if (m_initialized.load()) {
        return;
    }
    for (const auto& registry : m_registries) {
        registry->SetWexaClient(self);
    }
    // Set while the lock is still held. Add tests the flag under the same lock, so a registry is
    // either in the list walked above or gets the client in Add; none is missed.
    m_initialized.store(true);
}

// A null registry is ignored, and one added twice is listed twice. Without refresh, its services
// join the merged list only at a later merge.
void Client::Add(const std::shared_ptr<ServiceRegistry>& registry, bool refresh)
{
    if (!registry) {
        return;
    }
    if (util::LogLevel::IsInfoEnabled(m_logger)) {
        m_logger.LogInfo() << "Adding service registry" << registry->GetUri().ToString(false);
    }
    PrepareConfiguration(registry->GetUri());
    {
        std::lock_guard lock(m_registry_mutex);
        if (m_initialized.load()) {
            registry->SetWexaClient(shared_from_this());
        }
        m_registries.push_back(registry);
    }
    if (refresh) {
        Refresh();
    }
}

bool Client::Remove(const std::shared_ptr<ServiceRegistry>& registry)
{
    {
        std::lock_guard lock(m_registry_mutex);
        // Registries are compared by pointer: another object with the same Uri does not match, and
        // only the first entry of a repeated one is erased.
        const auto it = std::find(m_registries.begin(), m_registries.end(), registry);
        if (it == m_registries.end()) {
            return false;
        }
        m_registries.erase(it);
    }
    // Runs after the lock is released, because Refresh takes it itself. If the fetch throws, the
    // registry is already out of the list.
    Refresh();
    return true;
}

bool Client::Remove(const ara::rest::Uuid& id)
{
    // Found and erased in two holds of the lock; the remove callback runs
    // with none held.
    const auto service = detail::ChildByUuid(*this, id);
    return service ? EraseChild(service) : false;
}

bool Client::FindRegistry(const std::shared_ptr<ServiceRegistry>& registry) const
{
    std::lock_guard lock(m_registry_mutex);
    return std::find(m_registries.begin(), m_registries.end(), registry) != m_registries.end();
}

Client::Registries Client::GetServiceRegistries() const
{
    std::lock_guard lock(m_registry_mutex);
    // Returns a copy, so callers can loop over it and make slow calls without holding the lock.
    return m_registries;
}

// The caller must hold m_registry_mutex. A reported registry that is no longer listed is passed
// over without a warning, and the reports are cleared either way.
void Client::EraseGoneLocked()
{
    for (const auto& gone : m_gone) {
        const auto it = std::find(m_registries.begin(), m_registries.end(), gone);
        if (it != m_registries.end()) {
            m_registries.erase(it);
            m_logger.LogWarn() << "Removed service registry" << gone->GetUri().ToString(false)
                               << "from client: not found (404)";
        }
    }
    m_gone.clear();
}

// The result says whether the client has children after the merge, not whether this call fetched
// something new.
bool Client::Refresh()
{
    Initialize();
    Registries registries;
    {
        std::lock_guard lock(m_registry_mutex);
        // Counts the walks now running, since several threads may refresh at once. If two overlap,
        // the first to end lowers the count from 2 to 1 and leaves the gone registries to the
        // second.
        ++m_walks;
        registries = m_registries;
    }
    if (util::LogLevel::IsInfoEnabled(m_logger)) {
        m_logger.LogInfo() << "Refreshing services from" << registries.size() << "registered service registries";
    }
    std::vector<std::pair<std::shared_ptr<ServiceRegistry>, Services>> fetched;
    try {
        for (const auto& registry : registries) {
            fetched.emplace_back(registry, registry->GetServices(true));
        }
    } catch (...) {
        // The count has to drop on failure too, or it would never reach 0 again and gone
        // registries would stay listed. Nothing is merged, so the earlier children remain.
        std::lock_guard lock(m_registry_mutex);
        if (--m_walks == 0) {
            EraseGoneLocked();
        }
        throw;
    }
    {
        std::lock_guard lock(m_registry_mutex);
        if (--m_walks == 0) {
            EraseGoneLocked();
        }
        // Read again because registries may have left during the walk, either as gone or through
        // Remove.
        registries = m_registries;
    }
    Services collected{ara::rest::StdAllocator<std::shared_ptr<Service>>(ara::rest::GetDefaultAllocator())};
    for (const auto& [registry, services] : fetched) {
        // A registry gone during the walk adds nothing.
        if (std::find(registries.begin(), registries.end(), registry) == registries.end()) {
            continue;
        }
        collected.insert(collected.end(), services.begin(), services.end());
    }
    Merge(collected);
    return !GetChildren().empty();
}

// During a walk the report is only queued, and the walk's own merge follows. Outside one, the
// registry is erased at once and the children are rebuilt here.
void Client::RegistryGone(const std::shared_ptr<ServiceRegistry>& registry)
{
    {
        std::lock_guard lock(m_registry_mutex);
        m_gone.push_back(registry);
        if (m_walks > 0) {
            // The walk that is running erases it when it ends.
            return;
        }
        EraseGoneLocked();
    }
    MergeKept();
}

void Client::MergeKept()
{
    Services collected{ara::rest::StdAllocator<std::shared_ptr<Service>>(ara::rest::GetDefaultAllocator())};
    for (const auto& registry : GetServiceRegistries()) {
        // Takes what each registry holds now and does not ask it to refresh.
        const auto services = registry->GetChildren();
        collected.insert(collected.end(), services.begin(), services.end());
    }
    Merge(collected);
}

Client::Services Client::GetServices(bool refresh)
{
    // An empty list refreshes even when refresh is false, so a client that finds no services tries
    // again on every call.
    if (refresh || GetChildren().empty()) {
        Refresh();
    }
    return GetChildren();
}

// Results are joined in registry order and not merged into the children, so a service known to two
// registries appears twice.
Client::Services Client::GetServices(ServiceQuery& query)
{
    if (GetChildren().empty()) {
        Refresh();
    }
    Services result{ara::rest::StdAllocator<std::shared_ptr<Service>>(ara::rest::GetDefaultAllocator())};
    for (const auto& registry : GetServiceRegistries()) {
        const auto services = registry->GetServices(query, false);
        result.insert(result.end(), services.begin(), services.end());
    }
    return result;
}

std::size_t Client::GetChildCount() const
{
    if (GetChildren().empty()) {
        // Refresh changes the client, while counting is const for callers; the cast lets a first
        // count load the list.
        const_cast<Client*>(this)->Refresh();
    }
    return Container<Service>::GetChildCount();
}

std::shared_ptr<BaseXObject> Client::FindByUuidRecursive(const std::string& id)
{
    if (GetChildren().empty()) {
        Refresh();
    }
    // The first registry with a hit wins, in the order in which they were added.
    for (const auto& registry : GetServiceRegistries()) {
        if (auto hit = registry->FindByUuidRecursive(id)) {
            return hit;
        }
    }
    return {};
}

std::shared_ptr<BaseXObject> Client::FindByNameRecursive(const std::string& name)
{
    if (GetChildren().empty()) {
        Refresh();
    }
    for (const auto& registry : GetServiceRegistries()) {
        if (auto hit = registry->FindByNameRecursive(name)) {
            return hit;
        }
    }
    return {};
}

// Unlike the overload with a refresh flag, this one does not refresh the client, even when it has
// no children.
std::shared_ptr<BaseXObject> Client::FindByUriRecursive(const std::string& uri)
{
    for (const auto& registry : GetServiceRegistries()) {
        if (auto hit = registry->FindByUriRecursive(uri)) {
            return hit;
        }
    }
    return {};
}

std::shared_ptr<BaseXObject> Client::FindByUriRecursive(const std::string& uri, bool refresh)
{
    if (refresh && GetChildren().empty()) {
        Refresh();
    }
    for (const auto& registry : GetServiceRegistries()) {
        if (auto hit = registry->FindByUriRecursive(uri, refresh)) {
            return hit;
        }
    }
    return {};
}

void Client::ResetCallbacks()
{
    for (const auto& registry : GetServiceRegistries()) {
        registry->ResetCallbacks();
    }
    for (const auto& service : GetChildren()) {
        // The qualified name calls the BaseXObject version, even if Service overrides it.
        service->BaseXObject::ResetCallbacks();
    }
}

} // namespace wexa
