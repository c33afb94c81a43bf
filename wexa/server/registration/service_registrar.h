#pragma once

// wexa::detail::ServiceRegistrar: keeps the published services of one
// server registered at their service registries.
//
// Registration: a pass sends one PUT per registry (registry_requests.h);
// the registries that did not accept are tried again after 500, 500, 500
// and 10,000 ms, and then the same four waits again, without end, each
// wait counted from the end of the pass before. Only the registries that
// refused the last pass are tried again. Each registry keeps its own id for
// the service: the registrar notes (registry, id) pairs and a DELETE names
// each registry's own id. The service's own id is left as it is, so that
// the application still finds and removes it by the id it gave.
//
// Keep-alive: every 10 s from construction (counted from the end of the
// cycle before) one HEAD per registry for each registered service name; a
// registry that answers 404 gets a new PUT of that service. A failing cycle
// is logged and the next one still comes.
//
// Deregistration ends a service's registration: its pending retries are
// dropped, and a DELETE goes to every registry that accepted it.
//
// Threads: all registry traffic runs on the server's executor (one worker),
// so passes, deregistrations and cycles follow one another in the order
// they fall due. Called on that worker, or when the executor no longer
// runs, Deregister and DeregisterAll do their work on the calling thread
// instead, so that waiting for them never waits for the thread itself.
// The registrar's own lock is held only to read or note registrations,
// never during a request; every request ends at the connection time-out of
// the client configuration named by the client id, which thus bounds how
// long a silent registry holds the worker and any caller that waits.
//
// Tasks hold the registrar's state weakly and a source refers to its
// service weakly: pending work keeps neither alive, and work that comes due
// after the registrar is gone does nothing.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/scheduled_task_executor.h"

namespace wexa::detail {

class RegistrationSource;
struct RegistrarState;

struct RegistrationDelays {
    // The waits before the second, third, ... pass; after the last one the
    // list starts again. Empty: no retries.
    std::vector<std::chrono::microseconds> retries;
    std::chrono::microseconds ping_interval;
};

class ServiceRegistrar {
public:
    using Registries = std::vector<ara::rest::Uri>;
    struct Registration {
        ara::rest::Uri registry;
        ara::rest::Uuid id;
    };

    // 500, 500, 500, 10,000 ms and a keep-alive cycle every 10 s.
    static RegistrationDelays DefaultDelays();
    // For tests only: the delays of registrars made after the call, until
    // reset to the defaults.
    static void SetDelaysForTesting(const RegistrationDelays& delays);
    static void ResetDelaysForTesting();

    // Schedules the keep-alive cycles; the executor must run (its
    // exceptions pass on). Requests name the client configuration
    // `client_id`.
    ServiceRegistrar(ScheduledTaskExecutor<void>& executor, std::string client_id);
    // Pending work is dropped; nothing is deregistered.
    ~ServiceRegistrar();
    ServiceRegistrar(const ServiceRegistrar&) = delete;
    ServiceRegistrar& operator=(const ServiceRegistrar&) = delete;

    // Registers the service known by `key` (its own id) at `registries`.
    // The future is ready after the first pass, whatever its outcome; for
    // an empty list it is deferred and does nothing. A key registered
    // already keeps its registrations and gains the new registries. The
    // executor's refusals pass on.
    std::future<void> Register(const std::string& key, std::shared_ptr<const RegistrationSource> source,
                               const Registries& registries);
    // Ready once every registry that accepted the service was sent its
    // DELETE (a failed request is logged; the first failure is stored in
    // the future after the rest were tried). Unknown keys (never registered,
    // or deregistered already) do nothing, and their future is deferred:
    // it does not wait for the worker.
    std::future<void> Deregister(const std::string& key);
    // Deregister of a key that is registered (not ended already): ended
    // before it returns, so a pass due later sends nothing; the DELETEs go
    // out on the worker, or on the calling thread once it waits for the
    // future (never inside this call, which may run under a lock).
    std::future<void> DeregisterIfRegistered(const std::string& key);
    std::future<void> DeregisterAll();

    // The registries that accepted the service, each with the id it gave.
    std::vector<Registration> GetRegistrations(const std::string& key) const;

private:
    std::shared_ptr<RegistrarState> m_state;
};

} // namespace wexa::detail
