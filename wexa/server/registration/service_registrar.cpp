// Registration passes with their retries, and deregistration.

#include "registration/service_registrar.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "ara/rest/client.h"
#include "registration/registrar_state.h"
#include "registration/registration_source.h"
#include "registration/registry_requests.h"
#include "wexa/tls/channel_factory.h"
#include "wexa/util/log_level.h"

namespace wexa::detail {

namespace {

std::mutex& TestDelaysMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<RegistrationDelays>& TestDelays()
{
    static std::optional<RegistrationDelays> delays;
    return delays;
}

RegistrationDelays CurrentDelays()
{
    std::lock_guard guard(TestDelaysMutex());
    return TestDelays().value_or(ServiceRegistrar::DefaultDelays());
}

std::future<void> NothingToDo()
{
    return std::async(std::launch::deferred, [] {});
}

} // namespace

RegistrationDelays ServiceRegistrar::DefaultDelays()
{
    using namespace std::chrono_literals;
    return RegistrationDelays{{500ms, 500ms, 500ms, 10000ms}, 10s};
}

void ServiceRegistrar::SetDelaysForTesting(const RegistrationDelays& delays)
{
    std::lock_guard guard(TestDelaysMutex());
    TestDelays() = delays;
}

void ServiceRegistrar::ResetDelaysForTesting()
{
    std::lock_guard guard(TestDelaysMutex());
    TestDelays().reset();
}

RegistrarState::RegistrarState(ScheduledTaskExecutor<void>& executor_, std::string client_id_,
                               RegistrationDelays delays_)
    : executor(executor_),
      client_id(std::move(client_id_)),
      delays(std::move(delays_)),
      logger(ara::log::CreateLogger("WEXA", "NX WEXA"))
{
}

RegistrarState::~RegistrarState() = default;

std::future<void> RegistrarState::Submit(std::function<void()> work, bool when_waited)
{
    if (!OnWorker() && executor.IsRunning()) {
        try {
            return executor.Schedule(std::function<void()>(work), ScheduledTaskExecutor<void>::Microseconds(0));
        } catch (const std::exception& error) {
            logger.LogWarn() << "Deregistration runs on the calling thread, the executor refused it:" << error.what();
        }
    }
    if (when_waited) {
        return std::async(std::launch::deferred, std::move(work));
    }
    std::packaged_task<void()> inline_work(std::move(work));
    auto result = inline_work.get_future();
    inline_work();
    return result;
}

ara::rest::Pointer<ara::rest::Client> RegistrarState::MakeRegistrationClient() const
{
    auto* allocator = ara::rest::GetDefaultAllocator();
    return ara::rest::MakePointer<ara::rest::Client>(allocator, client_id, allocator,
                                                     ara::rest::MakePointer<tls::ChannelFactory>(allocator), true);
}

std::future<void> RegistrarState::SchedulePass(const std::string& key, std::uint64_t generation,
                                               const ServiceRegistrar::Registries& registries, unsigned attempt,
                                               bool chained)
{
    // Attempt k (1..n) waits retries[k-1]; after the last wait the count
    // starts again, so the waits repeat without end.
    std::chrono::microseconds delay(0);
    unsigned carried = attempt;
    if (attempt > 0) {
        const auto count = delays.retries.size();
        if (count == 0) {
            return NothingToDo();
        }
        const auto index = std::min<std::size_t>(attempt, count) - 1;
        delay = delays.retries[index];
        carried = index + 1 == count ? 0 : attempt;
        if (util::LogLevel::IsInfoEnabled(logger)) {
            logger.LogInfo() << "Retrying in " << static_cast<std::int64_t>(delay.count() / 1000) << " milliseconds";
        }
    }
    const std::weak_ptr<RegistrarState> weak = shared_from_this();
    return executor.Schedule(
        [weak, key, generation, registries, carried, chained] {
            if (const auto self = weak.lock()) {
                self->RunPass(key, generation, registries, carried, chained);
            }
        },
        ScheduledTaskExecutor<void>::Microseconds(delay.count()));
}

void RegistrarState::RunPass(const std::string& key, std::uint64_t generation,
                             const ServiceRegistrar::Registries& registries, unsigned attempt, bool chained)
{
    NoteWorker();
    std::shared_ptr<const RegistrationSource> source;
    std::string name;
    {
        std::lock_guard guard(mutex);
        const auto found = entries.find(key);
        if (found == entries.end() || !found->second.wanted || found->second.generation != generation) {
            return;
        }
        source = found->second.source;
        name = found->second.name;
    }
    // The chains that end here when this pass fails.
    ServiceRegistrar::Registries owned = chained ? registries : ServiceRegistrar::Registries{};
    try {
        const auto client = MakeRegistrationClient();
        ServiceRegistrar::Registries refused;
        ServiceRegistrar::Registries accepted;
        for (const auto& registry : registries) {
            if (!StillWanted(key, generation)) {
                return;
            }
            const auto id = RegisterAt(*client, registry, name, source->MakeRegistrationPayload(), logger);
            if (!id) {
                refused.push_back(registry);
                continue;
            }
            accepted.push_back(registry);
            if (!Note(key, registry, *id)) {
                // Deregistered meanwhile on another thread: take this one
                // back as well, so no registry keeps it.
                DeregisterAt(*client, registry, *id, name, logger);
            }
        }
        EndChains(key, accepted);
        if (!refused.empty()) {
            // These go on in this chain; a keep-alive 404 meanwhile starts
            // no second one.
            const auto started = StartChains(key, generation, refused);
            owned.insert(owned.end(), started.begin(), started.end());
            SchedulePass(key, generation, refused, attempt + 1, true);
        }
    } catch (const std::exception& error) {
        logger.LogError() << "Service (" << name << ") registration failed, details:" << error.what();
        DropChains(key, generation, owned);
    } catch (...) {
        logger.LogError() << "Service (" << name << ") registration failed, details: unknown";
        DropChains(key, generation, owned);
    }
}

ServiceRegistrar::Registries RegistrarState::StartChains(const std::string& key, std::uint64_t generation,
                                                         const ServiceRegistrar::Registries& registries)
{
    ServiceRegistrar::Registries started;
    std::lock_guard guard(mutex);
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return started;
    }
    for (const auto& registry : registries) {
        auto [it, inserted] = found->second.retrying.try_emplace(registry.ToString(false), generation);
        if (inserted || it->second != generation) {
            it->second = generation;
            started.push_back(registry);
        }
    }
    return started;
}

void RegistrarState::EndChains(const std::string& key, const ServiceRegistrar::Registries& accepted)
{
    std::lock_guard guard(mutex);
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return;
    }
    for (const auto& registry : accepted) {
        found->second.retrying.erase(registry.ToString(false));
    }
}

void RegistrarState::DropChains(const std::string& key, std::uint64_t generation,
                                const ServiceRegistrar::Registries& registries)
{
    std::lock_guard guard(mutex);
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return;
    }
    for (const auto& registry : registries) {
        // A chain of a later registration of the key is not this one.
        const auto chain = found->second.retrying.find(registry.ToString(false));
        if (chain != found->second.retrying.end() && chain->second == generation) {
            found->second.retrying.erase(chain);
        }
    }
}

bool RegistrarState::StillWanted(const std::string& key, std::uint64_t generation) const
{
    std::lock_guard guard(mutex);
    const auto found = entries.find(key);
    return found != entries.end() && found->second.wanted && found->second.generation == generation;
}

bool RegistrarState::Note(const std::string& key, const ara::rest::Uri& registry, const ara::rest::Uuid& id)
{
    std::lock_guard guard(mutex);
    const auto found = entries.find(key);
    if (found == entries.end()) {
        return false;
    }
    auto& registrations = found->second.registrations;
    const auto same = std::find_if(registrations.begin(), registrations.end(),
                                   [&](const ServiceRegistrar::Registration& r) { return r.registry == registry; });
    if (same != registrations.end()) {
        same->id = id;
    } else {
        registrations.push_back({registry, id});
    }
    return true;
}

std::future<void> RegistrarState::Deregister(const std::vector<std::string>& keys, bool registered_only)
{
    bool known = false;
    {
        std::lock_guard guard(mutex);
        for (const auto& key : keys) {
            if (const auto found = entries.find(key);
                found != entries.end() && (found->second.wanted || !registered_only)) {
                found->second.wanted = false;
                ++found->second.generation;
                known = true;
            }
        }
    }
    // Register notes its entry before any pass, so without one nothing was
    // or will be sent: the caller (Remove of an unpublished service, a Stop
    // with no registries) does not wait for a worker that a slow registry
    // holds.
    if (!known) {
        return NothingToDo();
    }
    const std::weak_ptr<RegistrarState> weak = shared_from_this();
    return Submit(
        [weak, keys] {
            if (const auto self = weak.lock()) {
                self->RunDeregistration(keys);
            }
        },
        registered_only);
}

void RegistrarState::RunDeregistration(const std::vector<std::string>& keys)
{
    NoteWorker();
    struct Pending {
        std::string name;
        std::vector<ServiceRegistrar::Registration> registrations;
    };
    std::vector<Pending> pending;
    {
        std::lock_guard guard(mutex);
        for (const auto& key : keys) {
            const auto found = entries.find(key);
            if (found == entries.end()) {
                continue;
            }
            pending.push_back({found->second.name, std::move(found->second.registrations)});
            found->second.registrations.clear();
            // Registered again since: the new registration keeps its entry.
            if (!found->second.wanted) {
                entries.erase(found);
            }
        }
    }
    const bool any = std::any_of(pending.begin(), pending.end(), [](const Pending& p) { return !p.registrations.empty(); });
    if (!any) {
        return;
    }
    std::exception_ptr first_failure;
    ara::rest::Pointer<ara::rest::Client> client;
    try {
        client = MakeRegistrationClient();
    } catch (...) {
        first_failure = std::current_exception();
    }
    for (const auto& service : pending) {
        for (const auto& registration : service.registrations) {
            if (!client) {
                break;
            }
            try {
                DeregisterAt(*client, registration.registry, registration.id, service.name, logger);
            } catch (const std::exception& error) {
                logger.LogWarn() << "Failed to deregister service (" << service.name << ") from Service Registry:"
                                 << registration.registry.ToString(false) << ", details:" << error.what();
                if (!first_failure) {
                    first_failure = std::current_exception();
                }
            }
        }
    }
    if (first_failure) {
        std::rethrow_exception(first_failure);
    }
}

ServiceRegistrar::ServiceRegistrar(ScheduledTaskExecutor<void>& executor, std::string client_id)
    : m_state(std::make_shared<RegistrarState>(executor, std::move(client_id), CurrentDelays()))
{
    const std::weak_ptr<RegistrarState> weak = m_state;
    // Learn the worker's thread at once, so that a deregistration asked on
    // it runs in place even before any registration ran there.
    static_cast<void>(executor.Schedule([weak] {
        if (const auto self = weak.lock()) {
            self->NoteWorker();
        }
    }, ScheduledTaskExecutor<void>::Microseconds(0)));
    executor.ScheduleWithFixedDelay(
        [weak] {
            if (const auto self = weak.lock()) {
                self->RunKeepAliveCycle();
            }
        },
        ScheduledTaskExecutor<void>::Microseconds(m_state->delays.ping_interval.count()));
}

ServiceRegistrar::~ServiceRegistrar() = default;

std::future<void> ServiceRegistrar::Register(const std::string& key, std::shared_ptr<const RegistrationSource> source,
                                             const Registries& registries)
{
    if (!source) {
        throw std::invalid_argument("ServiceRegistrar::Register: no registration source");
    }
    const std::string name = source->GetRegistrationName();
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(m_state->mutex);
        auto [position, fresh] = m_state->entries.try_emplace(key);
        auto& entry = position->second;
        if (fresh) {
            entry.order = m_state->next_order++;
        }
        entry.wanted = true;
        entry.name = name;
        entry.source = std::move(source);
        generation = entry.generation;
    }
    if (registries.empty()) {
        return NothingToDo();
    }
    return m_state->SchedulePass(key, generation, registries, 0, false);
}

std::future<void> ServiceRegistrar::Deregister(const std::string& key)
{
    return m_state->Deregister({key});
}

std::future<void> ServiceRegistrar::DeregisterIfRegistered(const std::string& key)
{
    return m_state->Deregister({key}, true);
}

std::future<void> ServiceRegistrar::DeregisterAll()
{
    std::vector<std::string> keys;
    {
        std::lock_guard guard(m_state->mutex);
        std::vector<std::pair<std::uint64_t, std::string>> ordered;
        for (const auto& [key, entry] : m_state->entries) {
            ordered.emplace_back(entry.order, key);
        }
        std::sort(ordered.begin(), ordered.end());
        for (auto& item : ordered) {
            keys.push_back(std::move(item.second));
        }
    }
    return m_state->Deregister(keys);
}

std::vector<ServiceRegistrar::Registration> ServiceRegistrar::GetRegistrations(const std::string& key) const
{
    std::lock_guard guard(m_state->mutex);
    const auto found = m_state->entries.find(key);
    return found == m_state->entries.end() ? std::vector<Registration>{} : found->second.registrations;
}

} // namespace wexa::detail
