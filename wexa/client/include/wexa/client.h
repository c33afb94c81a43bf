#pragma once

// wexa::Client: the entry object of the web-service client. It holds the
// service registry views an application uses (from a configuration file,
// from one registry Uri, or added one by one) and one merged list of the
// services of all of them, and runs lookups and list queries across every
// registry in the order they were added.
//
// For every registry it stores a copy of its own web-layer configuration
// under the registry's "<host>:<port>" id, where the registry view finds it
// when it makes its REST client; the constructor from a configuration file
// stores it before the view is made, so the view's client runs with it.
//
// Locks: the registry lock guards the registry list only and the
// container's lock the merged list only; neither is held while a registry
// fetches or an application callback runs (walks go over copies), and the
// two are never held together. A registry that its server answers with 404
// during a Refresh is taken out once the walk has ended, and its services
// are left out of that merge; outside a walk it is taken out at once.
//
// The client must be owned by a std::shared_ptr once it hands the
// registries their back-reference (Initialize, the first Refresh, Add after
// that); std::bad_weak_ptr otherwise.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/log/logger.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/container.h"
#include "wexa/service.h"
#include "wexa/service_registry.h"

namespace wexa {

class ServiceQuery;

class Client : public Container<Service>, public std::enable_shared_from_this<Client> {
public:
    using Registries = std::vector<std::shared_ptr<ServiceRegistry>>;
    using Services = Container<Service>::List;

    static constexpr const char* kDefaultConfigurationFile = "/etc/wexa.json";

    // No registries, no instance id; the default file is not read.
    Client();
    // Loads the file into the web-layer configuration store (a path that
    // cannot be opened is logged "<path> is not valid configuration file";
    // one that does not parse throws the loader's exception), takes the
    // configuration `instance_id` (ara::rest::ConfigurationException when
    // no store holds it) and adds one registry per "service_registries"
    // Uri, fetching nothing.
    Client(const std::string& instance_id, const std::string& configuration_file = kDefaultConfigurationFile);
    // One registry; the instance id is the registry's "<host>:<port>".
    explicit Client(const ara::rest::Uri& registry);
    ~Client() override;

    // Gives every registry its back-reference, once.
    virtual void Initialize();

    // ara::rest::ConfigurationException when the client's configuration is
    // not known (nothing is added then). A registry added twice is held
    // twice. Refreshes afterwards when `refresh`.
    void Add(const std::shared_ptr<ServiceRegistry>& registry, bool refresh = true);
    // Takes that registry out and refreshes; false when it is not held.
    bool Remove(const std::shared_ptr<ServiceRegistry>& registry);
    // Takes the service out of the merged list (the registry that let it go
    // asks for this); false when none has that id.
    bool Remove(const ara::rest::Uuid& id);
    bool FindRegistry(const std::shared_ptr<ServiceRegistry>& registry) const;
    // A copy of the registry list.
    Registries GetServiceRegistries() const;

    // Every registry fetches its list; the merged list becomes their
    // services in registry order. True when it holds a service afterwards.
    bool Refresh();
    // A copy of the merged list, refreshed first when `refresh` or empty.
    Services GetServices(bool refresh);
    // The query run against every registry, the results concatenated (not
    // merged); a registry's fetch failure passes on.
    Services GetServices(ServiceQuery& query);

    using Container<Service>::GetSize;
    // Refreshes first while the merged list is empty.
    std::size_t GetChildCount() const override;
    std::shared_ptr<BaseXObject> FindByUuidRecursive(const std::string& id) override;
    std::shared_ptr<BaseXObject> FindByNameRecursive(const std::string& name) override;
    // Never refreshes.
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri) override;
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri, bool refresh);
    using Container<Service>::FindByUuidRecursive;
    using Container<Service>::FindByUriRecursive;

    // The callbacks of every registry and every held service.
    void ResetCallbacks();

    // A registry's server answered 404: the registry is taken out after
    // the walk that is running, else now.
    void RegistryGone(const std::shared_ptr<ServiceRegistry>& registry);

    const std::string& GetInstanceId() const { return m_instance_id; }
    const std::string& GetConfigurationFile() const { return m_configuration_file; }

private:
    // Stores the client's configuration under the registry's id.
    void PrepareConfiguration(const ara::rest::Uri& registry);
    // Erases the registries marked gone; call with the registry lock held.
    void EraseGoneLocked();
    // The merged list rebuilt from the registries' kept lists, no fetch.
    void MergeKept();

    mutable std::mutex m_registry_mutex;
    Registries m_registries;
    Registries m_gone;
    std::size_t m_walks = 0;
    ara::log::Logger& m_logger;
    std::string m_instance_id;
    std::string m_configuration_file;
    std::atomic<bool> m_initialized{false};
};

} // namespace wexa
