#pragma once

// The example service's entry at the service registry: registered from the
// worker (the registration writes the registry's id into the database),
// tried again at a fixed pace while no registry answers, and withdrawn at
// the stop. Each outcome is said once on standard output.

#include "sfw/db/WexaServiceRegistration.h"
#include "sfw/service/Registry/RegistryEndpoint.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Wexa {
namespace JSONDataCache {
class JSONDataCache;
}
namespace Util {
class MessageSync;
}
} // namespace Wexa

namespace sfw_example {

class Registry_entry {
public:
    Registry_entry(Wexa::Util::MessageSync& worker, Wexa::JSONDataCache::JSONDataCache& cache,
                   const Wexa::Service::RegistryEndpoint& endpoint, std::chrono::milliseconds retry);
    ~Registry_entry();
    Registry_entry(const Registry_entry&) = delete;
    Registry_entry& operator=(const Registry_entry&) = delete;

    // One attempt now; when it fails, further ones every `retry` on a
    // thread of its own. True when the first attempt registered.
    bool start();
    // Ends the attempts and withdraws the entry; the worker still runs.
    void stop();

private:
    bool attempt();
    void retry_loop();
    std::string where() const;

    Wexa::Util::MessageSync& m_worker;
    const Wexa::Service::RegistryEndpoint m_endpoint;
    const std::chrono::milliseconds m_retry;
    Wexa::Service::WexaServiceRegistryRegistration m_registration;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_registered = false;
    std::thread m_thread;
};

} // namespace sfw_example
