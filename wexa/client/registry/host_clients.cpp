#include "registry/host_clients.h"

#include <algorithm>
#include <utility>

#include "ara/rest/client.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/tls/channel_factory.h"

namespace wexa::detail {

namespace {

using RestStore = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>;

constexpr const char* kJson = "application/json";
constexpr std::uint64_t kListCacheSize = 1024 * 1024;

std::string vendor_type(const std::string& version)
{
    return "application/vnd.wexa.v" + version + "+json";
}

bool rest_store_knows(const std::string& id)
{
    try {
        RestStore::Instance().Get(id);
        return true;
    } catch (const ara::rest::ConfigurationException&) {
        return false;
    }
}

// The JSON serializer's media type list has no lock of its own: every
// append of this library goes through this mutex, and a type already
// accepted is not appended again, so repeated fetches do not grow it.
void accept_vendor_types(const config::Configuration::WexaVersions& versions)
{
    static std::mutex mutex;
    auto& registry = ara::rest::serialize::SerializerRegistry::Instance();
    registry.SetDefaultMimeType(kJson);
    ara::rest::serialize::Serializer* json = registry.Get(kJson);
    if (json == nullptr) {
        return;
    }
    std::lock_guard lock(mutex);
    for (const auto& version : versions) {
        const std::string type = vendor_type(version);
        if (!json->Accept(type)) {
            json->AddMimeType(type);
        }
    }
}

// The registry binding whose TLS settings a service host inherits: the one
// of the registry's own host and port, else the first.
const ara::rest::config::Binding* tls_source(const config::Configuration& registry, const std::string& registry_key)
{
    const auto& bindings = registry.GetBindings();
    for (const auto& binding : bindings) {
        if (HostPortId(binding.GetHost(), binding.GetPort()) == registry_key) {
            return &binding;
        }
    }
    return bindings.empty() ? nullptr : &bindings.front();
}

} // namespace

std::string HostPortId(const std::string& host, std::uint16_t port)
{
    return host + ":" + std::to_string(port);
}

std::string AcceptValue(const config::Configuration::WexaVersions& versions)
{
    std::string value = kJson;
    for (const auto& version : versions) {
        value += ", " + vendor_type(version);
    }
    return value;
}

config::Configuration DeriveHostConfiguration(const config::Configuration& registry, const std::string& host,
                                              std::uint16_t port)
{
    config::Configuration derived(HostPortId(host, port), registry);

    ara::rest::config::Binding own(host, port);
    if (const auto* source = tls_source(registry, registry.GetId())) {
        own.SetCryptoPolicy(source->GetCryptoPolicy());
        own.SetCACertificatePath(source->GetCACertificatePath());
        own.SetCertificateData(source->GetCertificateData());
    }
    ara::rest::config::Configuration::Bindings bindings(ara::rest::GetDefaultAllocator());
    bindings.push_back(own);
    for (const auto& binding : registry.GetBindings()) {
        if (binding.GetHost() != host || binding.GetPort() != port) {
            bindings.push_back(binding);
        }
    }
    derived.SetBindings(bindings);

    auto headers = registry.GetDefaultHeaders();
    const bool has_accept =
        std::any_of(headers.begin(), headers.end(), [](const auto& field) { return field.first == "Accept"; });
    if (!has_accept) {
        headers.emplace_back("Accept", AcceptValue(registry.GetWexaVersions()));
    }
    derived.SetDefaultHeaders(headers);
    return derived;
}

HostClients::HostClients(std::string registry_key) : m_registry_key(std::move(registry_key)) {}

std::shared_ptr<ara::rest::Client> HostClients::MakeClient(const std::string& host, std::uint16_t port)
{
    const std::string id = HostPortId(host, port);
    if (!rest_store_knows(id)) {
        ara::rest::config::Configuration plain(id);
        plain.SetBindings(std::vector<ara::rest::config::Binding>{ara::rest::config::Binding(host, port)});
        // Room for whole list pages: with the REST default (1 KiB) a page
        // of a few services is never kept, so a repeated fetch would carry
        // no "If-None-Match" and always get the full list again.
        plain.SetCacheSize(kListCacheSize);
        RestStore::Instance().Add(plain);
    }
    auto factory = ara::rest::MakePointer<wexa::tls::ChannelFactory>(ara::rest::GetDefaultAllocator());
    return ara::rest::MakeSharedPointer<ara::rest::Client>(id, ara::rest::GetDefaultAllocator(), std::move(factory),
                                                           true);
}

std::shared_ptr<ara::rest::Client> HostClients::FindOrCreateClient(const std::string& host, std::uint16_t port)
{
    const std::string id = HostPortId(host, port);
    {
        std::lock_guard lock(m_mutex);
        auto found = m_clients.find(id);
        if (found != m_clients.end()) {
            return found->second;
        }
    }
    auto& store = config::ConfigurationManager::Instance();
    const config::Configuration registry = store.Get(m_registry_key);
    accept_vendor_types(registry.GetWexaVersions());
    store.Add(DeriveHostConfiguration(registry, host, port));
    auto client = MakeClient(host, port);

    // Two fetches may have made a client for the host at once: the first
    // one stored wins; the other is dropped unused, after the lock.
    std::shared_ptr<ara::rest::Client> kept;
    {
        std::lock_guard lock(m_mutex);
        kept = m_clients.try_emplace(id, client).first->second;
    }
    return kept;
}

HostClients::Clients HostClients::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    Clients clients;
    clients.reserve(m_clients.size());
    for (const auto& entry : m_clients) {
        clients.push_back(entry.second);
    }
    return clients;
}

void HostClients::ClearUnknownEventHandlers() const
{
    for (const auto& client : Snapshot()) {
        client->SetUnknownEventNotificationHandler({});
    }
}

} // namespace wexa::detail
