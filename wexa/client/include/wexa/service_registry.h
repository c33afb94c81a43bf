#pragma once

// wexa::ServiceRegistry: the client-side view of one service registry: the
// services it announces, each a wexa::Service proxy made with the HTTP
// client of the service's host (one per host and port, made on first use
// with the configuration derived from the registry's). It is itself a
// proxy of the registry Uri with the registry's own client.
//
// The list is fetched from the registry Uri (every page, see
// registry/service_list_fetch.h) and merged into the kept one: services
// already held keep their objects and are updated, and the registry's add
// and remove callbacks hear only what came and went. A 304 fails the fetch
// and keeps the list. A 404 asks the owning wexa::Client to take the
// registry out; the client does that once no walk over its registries is
// running, never from inside one.
//
// Locks: the container's lock guards the list only; no request and no
// application callback runs while it is held. Lookups descend into a copy
// of the list; GetServices(bool) returns a copy. Fetches throw
// ara::rest::LogicException on a REST client's I/O thread.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/uri.h"
#include "wexa/container.h"
#include "wexa/service.h"
#include "wexa/xobject.h"

namespace wexa {

class Client;
class ServiceQuery;

namespace detail {
class HostClients;
struct ServiceDescription;
} // namespace detail

class ServiceRegistry : public XObject, public Container<Service> {
public:
    using Services = Container<Service>::List;

    // The registry's own client for the Uri's host and port; what making it
    // throws (a configuration that does not validate, a TLS plug-in that
    // cannot be loaded) passes on.
    explicit ServiceRegistry(const ara::rest::Uri& uri);
    ~ServiceRegistry() override;

    void SetWexaClient(const std::weak_ptr<Client>& client);
    // "<host>:<port>" of the registry Uri.
    const std::string& GetRegistryKey() const { return m_registry_key; }

    // The proxy callbacks, and the unknown-event handler of every service
    // host's client.
    void ResetCallbacks();

    using Container<Service>::GetSize;
    // Fetches first while the registry is not loaded (no update and no
    // subscription yet).
    std::size_t GetChildCount() const override;
    // A copy of the kept list; fetched first when `fetch` or while empty.
    Services GetServices(bool fetch);
    // The list at `uri` (every page); not merged. std::runtime_error for
    // every failure (texts in registry/service_list_fetch.h).
    Services GetServices(const ara::rest::Uri& uri, bool query_mode, bool reuse, bool slash);
    // The services the query selects (kept objects reused, not merged); the
    // query gets this fetch's next-page offset (empty when it saw none).
    Services GetServices(ServiceQuery& query, bool slash);

    // A service proxy for one fetched description, with the client of its
    // host; empty (logged "Could not connect to service registry") when no
    // client can be made for that host.
    std::shared_ptr<Service> ParseService(const detail::ServiceDescription& description);
    // The same from an object; empty for an object that is no description.
    std::shared_ptr<Service> ParseService(const ara::rest::ogm::Object& object);
    // Every description of the array (direct objects; a malformed one is
    // skipped with a warning).
    Services ParseServices(const ara::rest::ogm::Array& array, bool reuse);
    // The listed service that matches `service` by Uuid or Uri, else it.
    std::shared_ptr<Service> ResolveExisting(const std::shared_ptr<Service>& service);

    // A notified service list: parsed and merged, the registry loaded.
    bool Update(const ara::rest::ogm::Array& source) override;
    using XObject::Update;
    int GetObjectType() const override;
    bool Fetch() override;
    bool Refresh(bool slash) override;

    bool Add(const std::shared_ptr<Service>& service);
    // Takes the service out without a remove callback and out of the
    // owning client's merged list; false when it is not listed.
    bool Remove(const std::shared_ptr<Service>& service);
    bool Remove(const ara::rest::Uuid& id);
    bool RemoveChild(const std::shared_ptr<BaseXObject>& child) override;

    std::shared_ptr<BaseXObject> FindByUuidRecursive(const std::string& id) override;
    std::shared_ptr<BaseXObject> FindByNameRecursive(const std::string& name) override;
    // Never fetches.
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri) override;
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri, bool fetch);
    using Container<Service>::FindByUuidRecursive;
    using Container<Service>::FindByUriRecursive;
    std::shared_ptr<BaseXObject> FindKnownByUri(const std::string& uri) override;

    // The "$offset" of the last "next" link a fetch of this registry saw.
    std::string GetNextPageOffset() const;

    // How many service hosts' HTTP clients each registry keeps at most (by
    // default 256, at least 1). Past it the least recently used one that no
    // service holds goes; when all are in use, the services of a further
    // host are skipped with an error.
    static void SetMaxHostClients(std::size_t limit);
    // The service hosts' clients this registry keeps now.
    std::size_t GetHostClientCount() const;

    // The registry's credentials (its binding's client certificate, the
    // Authorization, Proxy-Authorization and Cookie default fields) go to
    // the clients of its own host and of these hosts (names or literal
    // addresses, any letter case, any port) only; the hosts of the other
    // announced services get the rest of its configuration without them.
    // Replaces the previous list; holds for the host clients made after it,
    // so set it before the first fetch.
    void SetCredentialHosts(std::vector<std::string> hosts);

private:
    // Merges a whole list: a kept service whose host moved takes the fresh
    // client, and the clients of hosts no longer listed are let go.
    void MergeWholeList(const Services& fetched);
    Services FetchList(const ara::rest::Uri& uri, bool query_mode, bool reuse, bool slash,
                       std::string& next_offset);
    Services MakeServices(const std::vector<detail::ServiceDescription>& descriptions, bool reuse);
    std::shared_ptr<ServiceRegistry> Self();

    std::unique_ptr<detail::HostClients> m_hosts;
    std::string m_registry_key;
    mutable std::mutex m_member_mutex;
    std::weak_ptr<Client> m_wexa_client;
    std::string m_next_page_offset;
};

} // namespace wexa
