#pragma once

// wexa::detail::ServerRegistration: the server's side of registering its
// services: which registries (the configured "service_registries" of the
// server's instance and those handed to RegisterServices, sorted, without
// duplicates), when each published service is registered and when it is
// deregistered. It owns the server's ServiceRegistrar, so the keep-alive
// cycles run from its construction.
//
// The server calls it from its own operations:
//   OnStarting  in Start, under the tree lock, with the published services
//   OnStartFailed when that start fails
//   OnStarted   once the REST server reports that it runs; it takes no
//               tree lock, since the REST server calls it under its state
//               lock, which a Stop from a request handler (holding the
//               tree lock) takes too
//   OnAdded     for a service added while the server starts or runs (one
//               added while starting waits for OnStarted)
//   OnRemoved   for a service about to be removed, without the tree lock
//   TakeBack    as Remove takes that service out, under the tree lock
//   OnStopping  first thing in Stop, and in the destructor of a server
//               still started, before its executor stops
// OnRemoved and OnStopping wait until the DELETEs are done (each bounded by
// the client's connection time-out), so they must not be called under the
// tree lock or any lock a registration pass takes.

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "registration/service_registrar.h"
#include "wexa/scheduled_task_executor.h"

namespace wexa {
class Server;
class ServerService;
}

namespace wexa::detail {

class ServerRegistration {
public:
    using Registries = ServiceRegistrar::Registries;

    // The executor must run already.
    ServerRegistration(ScheduledTaskExecutor<void>& executor, std::string instance_key);

    // The configuration's exception passes on when the instance has none.
    Registries GetRegistryURIs() const;
    // Started: every published service is registered there. Otherwise the
    // registries are kept for every later start.
    void RegisterServices(Server& server, const Registries& registries);

    // Neither throws: a missing configuration or a refusal of the executor
    // is logged.
    void OnStarting(std::vector<std::shared_ptr<ServerService>> services);
    void OnStartFailed();
    void OnStarted(Server& server);
    void OnAdded(const std::shared_ptr<ServerService>& service);
    void OnRemoved(const ara::rest::Uuid& id);
    // A registration of `id` made since OnRemoved (a RegisterServices or an
    // Add while it waited) ends now, so its pass sends nothing more; the
    // future, waited for after the tree lock is let go, is ready once the
    // DELETEs of what it did send are done.
    std::future<void> TakeBack(const ara::rest::Uuid& id);
    void OnStopping();

    ServiceRegistrar& GetRegistrar() { return m_registrar; }

private:
    void RegisterService(const std::shared_ptr<ServerService>& service, const Registries& registries);

    const std::string m_instance_key;
    ServiceRegistrar m_registrar;
    mutable std::mutex m_mutex;
    bool m_started = false;
    bool m_starting = false;
    // What OnStarted registers: the services of OnStarting and those added
    // since.
    std::vector<std::shared_ptr<ServerService>> m_pending;
    Registries m_kept;
};

} // namespace wexa::detail
