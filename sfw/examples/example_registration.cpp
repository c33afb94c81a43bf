#include "example_registration.h"

#include "example_output.h"
#include "worker_task.h"

#include "sfw/db/JSONDataCache/JSONDataCache.h"
#include "sfw/util/Message/MessageSync.h"

#include <memory>

namespace sfw_example {

namespace {

// A registration waits at most the registry's exchange time-out per step;
// the worker is given that and some more before the caller moves on.
constexpr std::chrono::milliseconds kAttemptLimit{30000};

} // namespace

Registry_entry::Registry_entry(Wexa::Util::MessageSync& worker, Wexa::JSONDataCache::JSONDataCache& cache,
                               const Wexa::Service::RegistryEndpoint& endpoint, std::chrono::milliseconds retry)
    : m_worker(worker), m_endpoint(endpoint), m_retry(retry), m_registration(endpoint)
{
    m_registration.setCache(cache);
}

Registry_entry::~Registry_entry() { stop(); }

std::string Registry_entry::where() const
{
    return "[" + m_endpoint.host + "]:" + std::to_string(m_endpoint.port);
}

bool Registry_entry::attempt()
{
    // The outcome lives on the heap: an attempt that outlasts the wait
    // writes into it, never into this frame.
    auto registered = std::make_shared<bool>(false);
    const bool ran = run_and_wait(
        m_worker, [this, registered] { *registered = m_registration.registerServicesImpl(); }, kAttemptLimit);
    return ran && *registered;
}

bool Registry_entry::start()
{
    if (attempt()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_registered = true;
        }
        say("example service: registered at the registry " + where());
        return true;
    }
    say("example service: no registry reachable at " + where() + ", trying again every " +
        std::to_string(m_retry.count()) + " ms");
    m_thread = std::thread([this] { retry_loop(); });
    return false;
}

void Registry_entry::retry_loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Ends after `m_retry`, or at once when stop() sets m_stopping.
    while (!m_wake.wait_for(lock, m_retry, [this] { return m_stopping; })) {
        lock.unlock();
        const bool registered = attempt();
        lock.lock();
        if (registered) {
            m_registered = true;
            lock.unlock();
            say("example service: registered at the registry " + where());
            return;
        }
    }
}

void Registry_entry::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_registered) {
        // On the worker, after any attempt still queued there.
        run_and_wait(m_worker, [this] { m_registration.unregisterServices(); }, kAttemptLimit);
        say("example service: withdrawn from the registry " + where());
    }
}

} // namespace sfw_example
