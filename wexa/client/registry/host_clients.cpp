#include "registry/host_clients.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "ara/rest/client.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/util/string_util.h"
#include "http/masked_fields.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/config/media_types.h"
#include "wexa/tls/channel_factory.h"

namespace wexa::detail {

namespace {

using RestStore = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>;

constexpr const char* kJson = "application/json";
constexpr std::uint64_t kListCacheSize = 1024 * 1024;

bool rest_store_knows(const std::string& id)
{
    try {
        RestStore::Instance().Get(id);
        return true;
    } catch (const ara::rest::ConfigurationException&) {
        return false;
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

std::atomic<std::size_t> g_limit{HostClients::kDefaultLimit};

// The ids whose derived configuration HostClients added (no store knew
// them before) and how many of its clients of that id live: the last one
// to go takes the configuration out again.
struct OwnedIds {
    std::mutex mutex;
    std::map<std::string, std::size_t> live;
};

OwnedIds& owned_ids()
{
    static OwnedIds* ids = new OwnedIds;  // used by clients that go at exit
    return *ids;
}

bool any_store_knows(const std::string& id)
{
    if (rest_store_knows(id)) {
        return true;
    }
    try {
        config::ConfigurationManager::Instance().Get(id);
        return true;
    } catch (const ara::rest::ConfigurationException&) {
        return false;
    }
}

// The client as its holders see it: when the last one lets go the client
// goes first (its I/O thread ends), then the configuration if it was ours.
std::shared_ptr<ara::rest::Client> owned_client(std::shared_ptr<ara::rest::Client> client, const std::string& id,
                                                bool owned)
{
    struct Holder {
        std::shared_ptr<ara::rest::Client> client;
        std::string id;
        bool owned = false;
        ~Holder()
        {
            client.reset();
            if (!owned) {
                return;
            }
            auto& ids = owned_ids();
            std::lock_guard lock(ids.mutex);
            auto it = ids.live.find(id);
            if (it != ids.live.end() && --it->second == 0) {
                ids.live.erase(it);
                config::ConfigurationManager::Instance().Remove(id);
            }
        }
    };
    // Filled in place: a moved-from copy would count the release twice.
    auto holder = std::make_shared<Holder>();
    holder->client = std::move(client);
    holder->id = id;
    holder->owned = owned;
    ara::rest::Client* raw = holder->client.get();
    return std::shared_ptr<ara::rest::Client>(std::move(holder), raw);
}

} // namespace

void HostClients::SetLimit(std::size_t limit) { g_limit = std::max<std::size_t>(limit, 1); }

std::size_t HostClients::Limit() { return g_limit; }

std::string HostPortId(const std::string& host, std::uint16_t port)
{
    return host + ":" + std::to_string(port);
}

std::string AcceptValue(const config::Configuration::WexaVersions& versions)
{
    std::string value = kJson;
    for (const auto& version : versions) {
        value += ", " + config::VendorMediaType(version);
    }
    return value;
}

config::Configuration DeriveHostConfiguration(const config::Configuration& registry, const std::string& host,
                                              std::uint16_t port, bool credentials)
{
    config::Configuration derived(HostPortId(host, port), registry);

    ara::rest::config::Binding own(host, port);
    if (const auto* source = tls_source(registry, registry.GetId())) {
        own.SetCryptoPolicy(source->GetCryptoPolicy());
        own.SetCACertificatePath(source->GetCACertificatePath());
        if (credentials) {
            own.SetCertificateData(source->GetCertificateData());
        }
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
    if (!credentials) {
        std::erase_if(headers, [](const auto& field) { return ara::rest::impl::IsCredentialField(field.first); });
    }
    const bool has_accept =
        std::any_of(headers.begin(), headers.end(), [](const auto& field) { return field.first == "Accept"; });
    if (!has_accept) {
        headers.emplace_back("Accept", AcceptValue(registry.GetWexaVersions()));
    }
    derived.SetDefaultHeaders(headers);
    return derived;
}

HostClients::HostClients(std::string registry_key) : m_registry_key(std::move(registry_key))
{
    // The id is "<host>:<port>"; the host itself may hold colons (IPv6).
    const auto colon = m_registry_key.rfind(':');
    m_credential_hosts.push_back(colon == std::string::npos ? m_registry_key : m_registry_key.substr(0, colon));
}

void HostClients::SetCredentialHosts(std::vector<std::string> hosts)
{
    std::lock_guard lock(m_mutex);
    m_credential_hosts.resize(1);
    m_credential_hosts.insert(m_credential_hosts.end(), std::make_move_iterator(hosts.begin()),
                              std::make_move_iterator(hosts.end()));
}

bool HostClients::CarriesCredentials(const std::string& host) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_credential_hosts.begin(), m_credential_hosts.end(),
                       [&](const std::string& allowed) { return ara::rest::util::StringUtil::CiCompare(allowed, host); });
}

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
    const auto refuse = [&] {
        throw ara::rest::ConfigurationException("Service host " + id + " refused: " + std::to_string(Limit()) +
                                                " service host clients are in use");
    };
    // Whether an idle client could make room; the caller holds the mutex.
    const auto idle = [this] {
        auto oldest = m_clients.end();
        for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
            if (it->second.client.use_count() == 1 && (oldest == m_clients.end() || it->second.used < oldest->second.used)) {
                oldest = it;
            }
        }
        return oldest;
    };
    {
        std::lock_guard lock(m_mutex);
        auto found = m_clients.find(id);
        if (found != m_clients.end()) {
            found->second.used = ++m_clock;
            return found->second.client;
        }
        if (m_clients.size() >= Limit() && idle() == m_clients.end()) {
            refuse();
        }
    }
    auto& store = config::ConfigurationManager::Instance();
    const config::Configuration registry = store.Get(m_registry_key);
    const bool credentials = CarriesCredentials(host);
    config::AcceptVendorMediaTypes(registry.GetWexaVersions());
    std::shared_ptr<ara::rest::Client> client;
    {
        // Counted before the store learns the id, so that a client of the
        // same id going meanwhile does not take the new entry out.
        auto& ids = owned_ids();
        std::lock_guard lock(ids.mutex);
        auto it = ids.live.find(id);
        const bool owned = it != ids.live.end() || !any_store_knows(id);
        store.Add(DeriveHostConfiguration(registry, host, port, credentials));
        if (owned) {
            ++ids.live[id];
        }
        try {
            client = MakeClient(host, port);
        } catch (...) {
            if (owned && --ids.live[id] == 0) {
                ids.live.erase(id);
                store.Remove(id);
            }
            throw;
        }
        // The holder takes the count over (its destructor takes the lock).
        client = owned_client(std::move(client), id, owned);
    }

    // Two fetches may have made a client for the host at once: the first
    // one stored wins; the other is dropped unused, after the lock. So is a
    // client that makes room, or this one when no room was left.
    std::shared_ptr<ara::rest::Client> kept;
    std::shared_ptr<ara::rest::Client> dropped;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_clients.find(id);
        if (found != m_clients.end()) {
            found->second.used = ++m_clock;
            kept = found->second.client;
            dropped = std::move(client);
        } else {
            if (m_clients.size() >= Limit()) {
                const auto oldest = idle();
                if (oldest == m_clients.end()) {
                    dropped = std::move(client);
                } else {
                    dropped = std::move(oldest->second.client);
                    m_clients.erase(oldest);
                }
            }
            if (client) {
                m_clients.emplace(id, Entry{client, ++m_clock});
                kept = client;
            }
        }
    }
    dropped.reset();
    if (!kept) {
        refuse();
    }
    return kept;
}

HostClients::Clients HostClients::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    Clients clients;
    clients.reserve(m_clients.size());
    for (const auto& entry : m_clients) {
        clients.push_back(entry.second.client);
    }
    return clients;
}

std::size_t HostClients::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_clients.size();
}

void HostClients::Retain(const Clients& used)
{
    Clients released;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            if (std::find(used.begin(), used.end(), it->second.client) == used.end()) {
                released.push_back(std::move(it->second.client));
                it = m_clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The clients that no service holds go here, outside the lock.
    released.clear();
}

void HostClients::RetainHosts(const std::vector<std::string>& announced)
{
    Clients released;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            if (!std::binary_search(announced.begin(), announced.end(), it->first)) {
                released.push_back(std::move(it->second.client));
                it = m_clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    released.clear();
}

void HostClients::ClearUnknownEventHandlers() const
{
    for (const auto& client : Snapshot()) {
        client->SetUnknownEventNotificationHandler({});
    }
}

} // namespace wexa::detail
