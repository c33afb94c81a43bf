#pragma once

// The shared state behind wexa::detail::ServiceRegistrar, held strongly by
// the registrar and weakly by its tasks. `mutex` guards the entries; the
// keep-alive client is touched only by the executor's worker.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/allocator.h"
#include "registration/service_registrar.h"

namespace ara::log {
class Logger;
}
namespace ara::rest {
class Client;
}

namespace wexa::detail {

struct RegistrationEntry {
    // Order of first registration: of two services with one name the
    // keep-alive pings the older one.
    std::uint64_t order = 0;
    // Raised by each deregistration, so that the retries of an ended
    // registration find themselves outdated.
    std::uint64_t generation = 0;
    bool wanted = false;
    std::string name;
    std::shared_ptr<const RegistrationSource> source;
    std::vector<ServiceRegistrar::Registration> registrations;
    // The registries (Uri text) whose PUT retries run, with the generation
    // they run for: one chain per registry at most.
    std::map<std::string, std::uint64_t> retrying;
};

struct RegistrarState : std::enable_shared_from_this<RegistrarState> {
    RegistrarState(ScheduledTaskExecutor<void>& executor, std::string client_id, RegistrationDelays delays);
    ~RegistrarState();

    bool OnWorker() const { return worker.load() == std::this_thread::get_id(); }
    void NoteWorker() { worker.store(std::this_thread::get_id()); }
    // On the executor, or on the calling thread when that is the worker or
    // the executor does not take it: at once, or with `when_waited` once
    // the future is waited for (a caller under a lock sends nothing there).
    std::future<void> Submit(std::function<void()> work, bool when_waited = false);
    ara::rest::Pointer<ara::rest::Client> MakeRegistrationClient() const;

    // Registration (service_registrar.cpp). `chained`: the pass belongs to
    // the retry chains of its registries (a keep-alive 404's pass and every
    // retry), so a pass that fails ends them; a first pass of Register owns
    // only the chains it starts.
    std::future<void> SchedulePass(const std::string& key, std::uint64_t generation,
                                   const ServiceRegistrar::Registries& registries, unsigned attempt, bool chained);
    void RunPass(const std::string& key, std::uint64_t generation, const ServiceRegistrar::Registries& registries,
                 unsigned attempt, bool chained);
    // False once the registration was ended since: the rest of a pass or
    // cycle is then skipped, so that a stop waits for one request at most.
    bool StillWanted(const std::string& key, std::uint64_t generation) const;
    // Of `registries`, those with no retry chain of this generation running,
    // marked as running one now.
    ServiceRegistrar::Registries StartChains(const std::string& key, std::uint64_t generation,
                                             const ServiceRegistrar::Registries& registries);
    // Ends the chains of the registries that took the registration.
    void EndChains(const std::string& key, const ServiceRegistrar::Registries& accepted);
    // Ends the chains of this generation that `registries` run, when a pass
    // of theirs failed or its next pass could not be scheduled: the next
    // keep-alive 404 starts them again.
    void DropChains(const std::string& key, std::uint64_t generation, const ServiceRegistrar::Registries& registries);
    // True when noted; false when the entry is gone.
    bool Note(const std::string& key, const ara::rest::Uri& registry, const ara::rest::Uuid& id);
    // Ends the registrations of `keys` and sends their DELETEs. With
    // `registered_only`, only keys registered (not ended already), and the
    // DELETEs that would run on the calling thread wait for its wait.
    std::future<void> Deregister(const std::vector<std::string>& keys, bool registered_only = false);
    void RunDeregistration(const std::vector<std::string>& keys);

    // Keep-alive (registry_keep_alive.cpp).
    void RunKeepAliveCycle();
    ServiceRegistrar::Registries PingRegistries(const std::string& key, std::uint64_t generation,
                                                const std::string& name,
                                                const ServiceRegistrar::Registries& registries);
    ara::rest::Client& PingClient();

    ScheduledTaskExecutor<void>& executor;
    const std::string client_id;
    const RegistrationDelays delays;
    ara::log::Logger& logger;
    std::atomic<std::thread::id> worker{};
    mutable std::mutex mutex;
    std::map<std::string, RegistrationEntry> entries;
    std::uint64_t next_order = 0;
    ara::rest::Pointer<ara::rest::Client> ping_client;
};

} // namespace wexa::detail
