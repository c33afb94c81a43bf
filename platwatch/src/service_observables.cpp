/*
 * Decides whether the update manager, the diagnostic manager and the key-value storage still
 * answer, and builds the access objects used to ask them. init_api takes a fresh access object
 * from the factory and, for the two managers, looks for the service for a limited time; check_api
 * then asks one question and returns true only on a usable answer. The two may run on different
 * threads, so m_api is read and replaced under m_api_mutex. stop ends the base class's work first
 * and releases the access object afterwards, so a later check fails until init_api has run again.
 */
#include "service_observables.h"

#include <cerrno>
#include <cstring>

#include "ara/per/key_value_storage.h"
#include "log.h"
#include "oz/com/exceptions.h"

namespace platwatch {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `future` until it is ready, `stopped` says so or the deadline
// passes; true when ready.
template <typename Future, typename Stopped>
bool wait_ready(Future& future, Clock::time_point deadline, Stopped stopped)
{
    // Readiness is tested before the other two conditions, so a reply that arrives during the last
    // slice still counts. The 20 ms slices bound how long a stop request goes unnoticed.
    while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (stopped() || Clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

// Shares lookup and proxy creation between the two managers; a derived class adds only its own
// request.
template <typename Proxy, typename Base>
class Proxy_access : public Base {
public:
    std::vector<typename Base::Handle> find_service() override { return Proxy::find_service("*"); }
    void create_proxy(const std::vector<typename Base::Handle>& handles) override
    {
        // The list must not be empty, since front() has no element to return then; both connect
        // methods test that first. If the constructor throws, m_proxy keeps its former value, so a
        // failed first attempt leaves the object unconnected and the next check tries again.
        m_proxy = std::make_unique<Proxy>(handles.front());
    }
    bool is_proxy_available() override { return m_proxy != nullptr; }

protected:
    std::unique_ptr<Proxy> m_proxy;
};

class ARA_UCM_API final : public Proxy_access<ara::ucm::proxy::PackageManagementProxy, ARA_UCM_API_Interface> {
public:
    // Dereferences the proxy without a test: the caller asks is_proxy_available first, under the
    // same lock.
    nx::com::Future<Versions> get_versions() override { return m_proxy->GetVersions(); }
};

class ARA_DM_API final : public Proxy_access<oz::dm::dem::proxy::OperationCycleProxy, ARA_DM_API_Interface> {
public:
    nx::com::Future<std::uint8_t> get_state() override { return m_proxy->State.Get(); }
};

template <typename Storage>
class PersistenceAccessImpl final : public PersistenceAccess {
public:
    // The storage is built as a member, so whatever its constructor throws leaves through the
    // factory and is caught in PMObservable::init_api.
    explicit PersistenceAccessImpl(const std::string& name) : m_storage(name) {}
    std::uint32_t get_uint(const std::string& key) override { return m_storage.GetValue(key).GetUInt(); }

private:
    Storage m_storage;
};

} // namespace

// Each call gives a new object without a proxy, so init_api after a death starts unconnected.
std::shared_ptr<ARA_UCM_API_Interface> make_ucm_api() { return std::make_shared<ARA_UCM_API>(); }
std::shared_ptr<ARA_DM_API_Interface> make_dm_api() { return std::make_shared<ARA_DM_API>(); }
std::shared_ptr<PersistenceAccess> make_persistence_access(const std::string& storage_name)
{
    return std::make_shared<PersistenceAccessImpl<ara::per::KeyValueStorage>>(storage_name);
}

// ---- update manager ----

UCMObservable::UCMObservable(ObservableListener* listener, std::uint32_t interval_ms, std::uint32_t retry_count,
                             std::string name, std::shared_ptr<SystemCallAPI> system_call, Api_factory api_factory)
    : TimeDrivenObservable(listener, interval_ms, retry_count, std::move(name), std::move(system_call)),
      m_api_factory(std::move(api_factory))
{}

// Stopping is not left to the base destructor: that runs after this class's members are destroyed,
// while a check still in progress uses the mutex and the access object.
UCMObservable::~UCMObservable() { TimeDrivenObservable::stop(); }

// The caller holds m_api_mutex. False means that no instance was found; exceptions pass through to
// the caller.
bool UCMObservable::connect(const std::shared_ptr<ARA_UCM_API_Interface>& api)
{
    const auto handles = api->find_service();
    if (handles.empty()) {
        return false;
    }
    log_info() << "initializing the UCM daemon.";
    api->create_proxy(handles);
    log_info() << "connected to UCM daemon";
    return true;
}

void UCMObservable::init_api()
{
    // The local pointer keeps the access object alive for the whole search, even if stop() resets
    // m_api in between.
    auto api = m_api_factory();
    {
        std::lock_guard lock(m_api_mutex);
        m_api = api;
    }
    // Bounded, so that start and stop stay prompt while the service is
    // away; the check keeps looking afterwards. Each attempt runs under the
    // lock: the check, on another timer's thread, uses and replaces the same
    // proxy.
    const auto deadline = Clock::now() + find_deadline;
    // The deadline is tested after an attempt, so at least one is made. With lookups that take no
    // time, attempts fall at 0, 200, ... 2000 ms, eleven in all. The pause runs without the lock,
    // which lets a check in between.
    for (;;) {
        bool connected = false;
        {
            std::lock_guard lock(m_api_mutex);
            connected = connect(api);
        }
        if (connected) {
            return;
        }
        log_info() << "UCM: Proxy not available...";
        if (Clock::now() >= deadline || !pause_unless_stopped(std::chrono::milliseconds(200))) {
            return;
        }
    }
}

// Holds the lock from the reconnect until the reply is in, so the proxy can't be replaced under a
// pending request. init_api and stop may have to wait for it that long.
bool UCMObservable::check_api()
{
    std::unique_lock lock(m_api_mutex);
    // A failed reconnect is only logged here; the availability test below then turns it into a
    // negative result.
    if (m_api && !m_api->is_proxy_available()) {
        try {
            connect(m_api);
        } catch (const std::exception& error) {
            log_error() << "UCM: " << error.what();
        }
    }
    if (!m_api || !m_api->is_proxy_available()) {
        log_error() << "GetVersions service is not available in UCM!\n";
        return false;
    }
    std::vector<ara::ucm::SoftwareVersion> versions;
    bool answered = false;
    try {
        auto future = m_api->get_versions();
        if (wait_ready(future, Clock::now() + reply_deadline, [this] { return stop_requested(); })) {
            versions = future.get().versions;
            answered = true;
        }
    } catch (const oz::com::Service_not_available_exception&) {
        log_error() << "UCM: Service is not available!";
    } catch (const oz::com::Transport_exception&) {
        log_error() << "UCM: Getting Transport_exception!";
    } catch (const std::exception& error) {
        log_error() << "UCM: " << error.what();
    }
    // Released before the pause, so that a reconnect need not wait another two seconds for the
    // mutex.
    lock.unlock();
    // Reached by a timeout, a stop request and an exception alike; the ETIMEDOUT text is logged
    // for all three.
    if (!answered) {
        pause_unless_stopped(std::chrono::milliseconds(2000));
        log_error() << "Did not receive a response from "
                    << "UCM"
                    << ":" << std::strerror(ETIMEDOUT);
        return false;
    }
    // The versions are only logged: an empty list is an answer too and counts as alive.
    for (const auto& version : versions) {
        log_debug() << "Cluster name: " << version.name << "; Cluster version: " << version.version
                    << ". This cluster includes following executable/s:";
    }
    return true;
}

void UCMObservable::stop()
{
    // This comes before the lock: a check waiting for its reply holds the mutex, and the stop
    // request is what ends that wait early.
    TimeDrivenObservable::stop();
    std::lock_guard lock(m_api_mutex);
    m_api.reset();
}

// ---- diagnostic manager ----

DMObservable::DMObservable(ObservableListener* listener, std::uint32_t interval_ms, std::uint32_t retry_count,
                           std::string name, std::shared_ptr<SystemCallAPI> system_call, Api_factory api_factory)
    : TimeDrivenObservable(listener, interval_ms, retry_count, std::move(name), std::move(system_call)),
      m_api_factory(std::move(api_factory))
{}

DMObservable::~DMObservable() { TimeDrivenObservable::stop(); }

bool DMObservable::connect(const std::shared_ptr<ARA_DM_API_Interface>& api)
{
    const auto handles = api->find_service();
    if (handles.empty()) {
        return false;
    }
    api->create_proxy(handles);
    log_info() << "connected to DM daemon";
    return true;
}

void DMObservable::init_api()
{
    auto api = m_api_factory();
    {
        std::lock_guard lock(m_api_mutex);
        m_api = api;
    }
    // As for the update manager, but with 500 ms pauses: five attempts, at 0 to 2000 ms, when
    // lookups take no time.
    const auto deadline = Clock::now() + find_deadline;
    for (;;) {
        bool connected = false;
        {
            std::lock_guard lock(m_api_mutex);
            connected = connect(api);
        }
        if (connected) {
            return;
        }
        log_info() << "DM Proxy not available...";
        if (Clock::now() >= deadline || !pause_unless_stopped(std::chrono::milliseconds(500))) {
            return;
        }
    }
}

bool DMObservable::check_api()
{
    // Taken before the lock, so waiting for the mutex and reconnecting use up part of the reply
    // time: after 3 s spent there, 7 s remain for the answer.
    const auto start = Clock::now();
    bool answered = false;
    {
        std::lock_guard lock(m_api_mutex);
        if (m_api && !m_api->is_proxy_available()) {
            try {
                connect(m_api);
            } catch (const std::exception& error) {
                log_error() << "DM: " << error.what();
            }
        }
        if (!m_api || !m_api->is_proxy_available()) {
            log_error() << "DM: service is not available!";
            return false;
        }
        try {
            auto future = m_api->get_state();
            if (wait_ready(future, start + reply_deadline, [this] { return stop_requested(); })) {
                const auto state = future.get();
                // The value itself is not judged; that a state came back at all is the sign of
                // life.
                log_debug() << "Some message from DM: " << state;
                answered = true;
            }
        } catch (const oz::com::Service_not_available_exception&) {
            log_error() << "DM: Service is not available!";
        } catch (const oz::com::Transport_exception&) {
            log_error() << "DM: Getting Transport_exception!";
        } catch (const std::exception& error) {
            log_error() << "DM: " << error.what();
        }
    }
    if (!answered) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // Stretches a quick failure to one second in total: an exception after 300 ms leads to a
        // 700 ms pause, a full timeout to none. A missing proxy returned earlier, without this
        // pause.
        if (waited < std::chrono::milliseconds(1000)) {
            pause_unless_stopped(std::chrono::milliseconds(1000) - waited);
        }
        log_error() << "Did not receive a response from "
                    << "DM"
                    << ":" << std::strerror(ETIMEDOUT);
        return false;
    }
    return true;
}

void DMObservable::stop()
{
    TimeDrivenObservable::stop();
    std::lock_guard lock(m_api_mutex);
    m_api.reset();
}

// ---- key-value storage ----

PMObservable::PMObservable(ObservableListener* listener, std::uint32_t interval_ms, std::uint32_t retry_count,
                           std::string name, std::shared_ptr<SystemCallAPI> system_call, Api_factory api_factory)
    : TimeDrivenObservable(listener, interval_ms, retry_count, std::move(name), std::move(system_call)),
      m_api_factory(std::move(api_factory))
{}

PMObservable::~PMObservable() { TimeDrivenObservable::stop(); }

// Must be called without m_api_mutex held, since it locks that mutex itself and a std::mutex can't
// be locked twice by one thread.
void PMObservable::drop(const std::exception& error, const std::shared_ptr<PersistenceAccess>& failed)
{
    log_error() << "exception"
                << ": Message = " << error.what();
    std::lock_guard lock(m_api_mutex);
    // The lock was let go in between: a reconnect on the other timer's
    // thread may have put a fresh storage in place, which stays.
    if (failed == nullptr || m_api == failed) {
        m_api.reset();
    }
}

void PMObservable::init_api()
{
    log_info() << "Create new connection to PM";
    log_info() << "Creating new client...";
    try {
        // Built outside the lock, so checks can go on with the former storage meanwhile. There is
        // one attempt and no search loop.
        auto api = m_api_factory(storage_name);
        {
            std::lock_guard lock(m_api_mutex);
            m_api = std::move(api);
        }
        log_info() << "Created new client";
    } catch (const std::exception& error) {
        drop(error, nullptr);
    }
}

bool PMObservable::check_api()
{
    std::unique_lock lock(m_api_mutex);
    // Unlike the two managers' checks, this one never reconnects: after a drop it fails until
    // init_api has put a new storage in place.
    if (!m_api) {
        return false;
    }
    try {
        const auto value = m_api->get_uint(key);
        if (value == reference_value) {
            log_debug() << "Comparison between initial_data and reference_value OK!";
            return true;
        }
        // A wrong value fails the check but keeps the storage; only an exception releases it.
        log_debug() << "Comparison between initial_data and reference_value FAILED!";
        log_error() << "Initial Data " << value << " is not equal reference value " << reference_value;
        return false;
    } catch (const std::exception& error) {
        // Holding this copy also keeps the failed object's address in use, so a new storage can't
        // be mistaken for it in drop's comparison.
        const auto failed = m_api;
        lock.unlock();
        drop(error, failed);
        return false;
    }
}

void PMObservable::stop()
{
    TimeDrivenObservable::stop();
    std::lock_guard lock(m_api_mutex);
    m_api.reset();
}

} // namespace platwatch
