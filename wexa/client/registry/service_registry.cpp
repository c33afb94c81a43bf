#include <algorithm>
#include <map>

#include "wexa/service_registry.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/reply.h"
#include "list/child_lookup.h"
#include "list/let_go.h"
#include "registry/host_clients.h"
#include "registry/service_list.h"
#include "registry/service_list_fetch.h"
#include "wexa/client.h"
#include "wexa/query.h"
#include "wexa/util/log_level.h"

namespace wexa {

namespace {

std::shared_ptr<BaseXObject> found_service(Container<Service>& list, Container<Service>::iterator it)
{
    return it == list.end() ? std::shared_ptr<BaseXObject>() : std::shared_ptr<BaseXObject>(*it);
}

// One description entry that the service refuses (a category that is no
// lower-case word) is logged; the others still count.
template <typename Add>
void add_each(ara::log::Logger& logger, const std::vector<std::string>& texts, const char* what, Add add)
{
    for (const auto& text : texts) {
        try {
            add(text);
        } catch (const std::exception& error) {
            logger.LogWarn() << "Skipped" << what << text << ":" << error.what();
        }
    }
}

} // namespace

ServiceRegistry::ServiceRegistry(const ara::rest::Uri& uri)
    : XObject(detail::HostClients::MakeClient(uri.GetHost(), uri.GetPort()), ara::rest::Uuid(), uri, ""),
      m_registry_key(detail::HostPortId(uri.GetHost(), uri.GetPort()))
{
    m_hosts = std::make_unique<detail::HostClients>(m_registry_key);
}

ServiceRegistry::~ServiceRegistry()
{
    try {
        ResetCallbacks();
    } catch (...) {
        // A destructor lets nothing pass; the clients go with the members.
    }
}

std::shared_ptr<ServiceRegistry> ServiceRegistry::Self()
{
    return std::static_pointer_cast<ServiceRegistry>(shared_from_this());
}

void ServiceRegistry::SetWexaClient(const std::weak_ptr<Client>& client)
{
    std::lock_guard lock(m_member_mutex);
    m_wexa_client = client;
}

void ServiceRegistry::ResetCallbacks()
{
    BaseXObject::ResetCallbacks();
    m_hosts->ClearUnknownEventHandlers();
}

int ServiceRegistry::GetObjectType() const
{
    return kServiceRegistry;
}

bool ServiceRegistry::Fetch()
{
    return Refresh(false);
}

std::size_t ServiceRegistry::GetChildCount() const
{
    if (!IsLoaded()) {
        const_cast<ServiceRegistry*>(this)->Fetch();
    }
    return Container<Service>::GetChildCount();
}

std::string ServiceRegistry::GetNextPageOffset() const
{
    std::lock_guard lock(m_member_mutex);
    return m_next_page_offset;
}

ServiceRegistry::Services ServiceRegistry::GetServices(bool fetch)
{
    if (fetch || GetChildren().empty()) {
        Fetch();
    }
    return GetChildren();
}

ServiceRegistry::Services ServiceRegistry::GetServices(const ara::rest::Uri& uri, bool query_mode, bool reuse,
                                                       bool slash)
{
    std::string next_offset;
    return FetchList(uri, query_mode, reuse, slash, next_offset);
}

ServiceRegistry::Services ServiceRegistry::GetServices(ServiceQuery& query, bool slash)
{
    const auto uri = ara::rest::Uri::Builder(GetUri()).Query(query).ToUri();
    std::string next_offset;
    auto services = FetchList(uri, true, true, slash, next_offset);
    query.SetNextPageOffset(next_offset);
    return services;
}

ServiceRegistry::Services ServiceRegistry::FetchList(const ara::rest::Uri& uri, bool query_mode, bool reuse,
                                                     bool slash, std::string& next_offset)
{
    const auto client = GetClient();
    if (!client) {
        throw std::runtime_error("No HTTP client available");
    }
    detail::FetchOptions options;
    options.query_mode = query_mode;
    options.trailing_slash = slash;
    options.unchanged_fails = [this] { return !OtherListRefreshInFlight(); };
    options.on_reply = [this](const ara::rest::Reply& reply) {
        if (const auto callback = GetPostGetCallback()) {
            callback(SharedSelf(), const_cast<ara::rest::Reply&>(reply));
        }
    };
    detail::FetchResult result;
    try {
        result = detail::FetchServiceList(*client, GetUri(), detail::FirstRequestUri(uri, options), options,
                                          GetLogger());
    } catch (const detail::FetchError& error) {
        if (error.RegistryGone()) {
            std::shared_ptr<Client> owner;
            {
                std::lock_guard lock(m_member_mutex);
                owner = m_wexa_client.lock();
            }
            if (owner) {
                owner->RegistryGone(Self());
            }
        }
        throw;
    }
    if (!query_mode) {
        // A whole list: room for the hosts it names, before their clients
        // are made.
        std::vector<std::string> announced;
        for (const auto& description : result.services) {
            announced.push_back(detail::HostPortId(description.host, description.host_port));
        }
        std::sort(announced.begin(), announced.end());
        m_hosts->RetainHosts(announced);
    }
    if (result.next_page_offset) {
        next_offset = *result.next_page_offset;
        std::lock_guard lock(m_member_mutex);
        m_next_page_offset = *result.next_page_offset;
    }
    return MakeServices(result.services, reuse);
}

std::shared_ptr<Service> ServiceRegistry::ParseService(const detail::ServiceDescription& description)
{
    auto& logger = GetLogger();
    const std::string registry = GetUri().ToString(false);
    if (util::LogLevel::IsInfoEnabled(logger)) {
        logger.LogInfo() << "Found service" << description.name << "from service registry" << registry << "in uri"
                         << description.completed_uri;
    }
    std::shared_ptr<ara::rest::Client> client;
    try {
        client = m_hosts->FindOrCreateClient(description.host, description.host_port);
    } catch (const std::exception& error) {
        logger.LogError() << "Could not connect to service registry" << description.completed_uri << ".Reason:"
                          << error.what();
        return {};
    }
    const auto uri = ara::rest::Uri::Builder(description.uri).ToUri();
    auto service = ara::rest::MakeSharedPointer<Service>(client, description.id, uri, description.name);
    // The proxy keeps its Uri as text; one that comes out empty or does not
    // read back the same (a stray "%") would address nothing.
    if (uri.ToString(false).empty() || !(service->GetUri() == uri)) {
        logger.LogWarn() << "Skipped service" << description.name << "of service registry" << registry << ": uri"
                         << description.uri << "does not read back as a Uri";
        return {};
    }
    if (description.description) {
        service->SetDescription(*description.description);
    }
    service->SetPort(description.port ? *description.port : description.host_port);
    add_each(logger, description.categories, "service category",
             [&](const std::string& text) { service->AddServiceCategory(text); });
    add_each(logger, description.privileges, "privilege",
             [&](const std::string& text) { service->AddPrivilege(text); });
    add_each(logger, description.versions, "version", [&](const std::string& text) { service->AddVersion(text); });
    return service;
}

std::shared_ptr<Service> ServiceRegistry::ParseService(const ara::rest::ogm::Object& object)
{
    const auto description = detail::ParseServiceDescription(object, GetUri());
    return description ? ParseService(*description) : std::shared_ptr<Service>();
}

ServiceRegistry::Services ServiceRegistry::MakeServices(const std::vector<detail::ServiceDescription>& descriptions,
                                                        bool reuse)
{
    Services services{ara::rest::StdAllocator<std::shared_ptr<Service>>(ara::rest::GetDefaultAllocator())};
    const auto self = Self();
    for (const auto& description : descriptions) {
        if (auto service = ParseService(description)) {
            services.push_back(std::move(service));
        }
    }
    if (reuse) {
        // One look-up each in an index of the list, not a walk of it.
        ReplaceByExisting(services);
    }
    for (const auto& service : services) {
        service->SetParent(self);
    }
    return services;
}

ServiceRegistry::Services ServiceRegistry::ParseServices(const ara::rest::ogm::Array& array, bool reuse)
{
    std::vector<detail::ServiceDescription> descriptions;
    for (const auto& value : array) {
        if (!value || value->GetType() != ara::rest::ogm::kObject) {
            continue;
        }
        try {
            if (auto description = detail::ParseServiceDescription(
                    static_cast<const ara::rest::ogm::Object&>(*value), GetUri())) {
                descriptions.push_back(std::move(*description));
            }
        } catch (const std::exception& error) {
            GetLogger().LogWarn() << "Skipped a service of service registry" << GetUri().ToString(false) << ": "
                                  << error.what();
        }
    }
    return MakeServices(descriptions, reuse);
}

std::shared_ptr<Service> ServiceRegistry::ResolveExisting(const std::shared_ptr<Service>& service)
{
    if (!service) {
        return {};
    }
    const auto lock = LockChildren();
    const auto it = FindExisting(service);
    return it == end() ? service : *it;
}

bool ServiceRegistry::Update(const ara::rest::ogm::Array& source)
{
    try {
        MergeWholeList(ParseServices(source, false));
        SetLoaded(true);
        return CallPostUpdateCallback();
    } catch (const std::exception& error) {
        GetLogger().LogError() << "Failed to parse services from subscription:" << error.what();
        return false;
    }
}

void ServiceRegistry::SetMaxHostClients(std::size_t limit) { detail::HostClients::SetLimit(limit); }

std::size_t ServiceRegistry::GetHostClientCount() const { return m_hosts->Size(); }

void ServiceRegistry::SetCredentialHosts(std::vector<std::string> hosts) { m_hosts->SetCredentialHosts(std::move(hosts)); }

void ServiceRegistry::MergeWholeList(const Services& fetched)
{
    Merge(fetched);
    const auto children = GetChildren();
    std::map<ara::rest::Uuid, std::shared_ptr<Service>> kept;
    for (const auto& child : children) {
        kept.emplace(child->GetUuid(), child);
    }
    for (const auto& service : fetched) {
        const auto it = kept.find(service->GetUuid());
        if (it != kept.end() && it->second != service && it->second->GetClient() != service->GetClient()) {
            it->second->SetClient(service->GetClient());
        }
    }
    detail::HostClients::Clients used;
    for (const auto& child : children) {
        if (auto client = child->GetClient()) {
            used.push_back(std::move(client));
        }
    }
    m_hosts->Retain(used);
}

bool ServiceRegistry::Refresh(bool slash)
{
    const std::string text = GetUri().ToString(false);
    detail::RefuseOnEventThread("Refresh of service registry " + text);
    if (util::LogLevel::IsInfoEnabled(GetLogger())) {
        GetLogger().LogInfo() << "Refreshing service registry" << text;
    }
    try {
        const ListRefresh refresh(*this);
        MergeWholeList(GetServices(GetUri(), false, false, slash));
        return true;
    } catch (const std::exception& error) {
        GetLogger().LogWarn() << "Failed to refresh service registry" << text << ": " << error.what();
        return false;
    }
}

bool ServiceRegistry::Add(const std::shared_ptr<Service>& service)
{
    if (!service) {
        return false;
    }
    service->SetParent(Self());
    return Insert(service);
}

bool ServiceRegistry::Remove(const std::shared_ptr<Service>& service)
{
    if (!service) {
        return false;
    }
    // Let go on purpose: no remove callback, here or in the client (whose
    // merged list it leaves once it is out of this one, after this list's
    // lock: the two are never held together).
    if (!detail::LetChildGo(*this, service, [&] { service->SetParent({}); })) {
        return false;
    }
    std::shared_ptr<Client> owner;
    {
        std::lock_guard lock(m_member_mutex);
        owner = m_wexa_client.lock();
    }
    if (owner) {
        owner->Remove(service->GetUuid());
    }
    return true;
}

bool ServiceRegistry::Remove(const ara::rest::Uuid& id)
{
    const auto service = detail::ChildByUuid(*this, id);
    return service ? Remove(service) : false;
}

bool ServiceRegistry::RemoveChild(const std::shared_ptr<BaseXObject>& child)
{
    const auto service = std::dynamic_pointer_cast<Service>(child);
    return service ? Remove(service) : false;
}

std::shared_ptr<BaseXObject> ServiceRegistry::FindByUuidRecursive(const std::string& id)
{
    if (GetChildren().empty()) {
        Fetch();
    }
    return detail::FindHereThenBelow(
        *this, [&] { return FindByUuid(id); }, [&](Service& service) { return service.FindByUuidRecursive(id); });
}

std::shared_ptr<BaseXObject> ServiceRegistry::FindByNameRecursive(const std::string& name)
{
    if (GetChildren().empty()) {
        Fetch();
    }
    return detail::FindHereThenBelow(
        *this, [&] { return FindByName(name); }, [&](Service& service) { return service.FindByNameRecursive(name); });
}

std::shared_ptr<BaseXObject> ServiceRegistry::FindByUriRecursive(const std::string& uri)
{
    // A service answers FindByUriRecursive(uri) as its lookup without a
    // fetch, so the walk without a fetch serves here too.
    return FindByUriRecursive(uri, false);
}

std::shared_ptr<BaseXObject> ServiceRegistry::FindByUriRecursive(const std::string& uri, bool fetch)
{
    if (fetch && GetChildren().empty()) {
        Fetch();
    }
    try {
        const auto wanted = ara::rest::Uri::Builder(uri).ToUri();
        const auto lock = LockChildren();
        if (auto own = found_service(*this, FindByUri(wanted))) {
            return own;
        }
    } catch (const std::exception&) {
        return {};
    }
    for (const auto& service : GetChildren()) {
        if (auto hit = service->FindByUriRecursive(uri, fetch)) {
            return hit;
        }
    }
    return {};
}

std::shared_ptr<BaseXObject> ServiceRegistry::FindKnownByUri(const std::string& uri)
{
    if (auto self = XObject::FindKnownByUri(uri)) {
        return self;
    }
    for (const auto& service : GetChildren()) {
        if (auto hit = service->FindKnownByUri(uri)) {
            return hit;
        }
    }
    return {};
}

} // namespace wexa
