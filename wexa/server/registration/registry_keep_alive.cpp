// The keep-alive cycle: one HEAD per registry for every registered service
// name, and a new registration where a registry has forgotten the service.

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "registration/registrar_state.h"
#include "registration/registry_requests.h"
#include "wexa/tls/channel_factory.h"
#include "wexa/util/log_level.h"

namespace wexa::detail {

namespace {

struct PingTarget {
    std::string key;
    std::uint64_t generation = 0;
    ServiceRegistrar::Registries registries;
};

} // namespace

void RegistrarState::RunKeepAliveCycle()
{
    NoteWorker();
    try {
        // Of two services with one name, the one registered first stands
        // for both; names in byte order.
        std::map<std::string, PingTarget> targets;
        {
            std::lock_guard guard(mutex);
            std::vector<const std::pair<const std::string, RegistrationEntry>*> ordered;
            for (const auto& item : entries) {
                if (item.second.wanted) {
                    ordered.push_back(&item);
                }
            }
            std::sort(ordered.begin(), ordered.end(),
                      [](const auto* a, const auto* b) { return a->second.order < b->second.order; });
            for (const auto* item : ordered) {
                PingTarget target{item->first, item->second.generation, {}};
                for (const auto& registration : item->second.registrations) {
                    target.registries.push_back(registration.registry);
                }
                targets.try_emplace(item->second.name, std::move(target));
            }
        }
        for (const auto& [name, target] : targets) {
            const auto forgotten = PingRegistries(target.key, target.generation, name, target.registries);
            // A registry whose PUT retries still run gets no second chain.
            const auto fresh = StartChains(target.key, target.generation, forgotten);
            if (fresh.empty()) {
                continue;
            }
            try {
                SchedulePass(target.key, target.generation, fresh, 0, true);
            } catch (const std::exception& error) {
                // Not marked as running, or no later 404 would start it.
                DropChains(target.key, target.generation, fresh);
                logger.LogError() << "Service (" << name << ") registration could not be scheduled, details:"
                                  << error.what();
            }
        }
    } catch (const std::exception& error) {
        logger.LogError() << "Keep-alive pinging died, details:" << error.what();
    } catch (...) {
        logger.LogError() << "Keep-alive pinging died, details: unknown";
    }
}

ServiceRegistrar::Registries RegistrarState::PingRegistries(const std::string& key, std::uint64_t generation,
                                                            const std::string& name,
                                                            const ServiceRegistrar::Registries& registries)
{
    ServiceRegistrar::Registries forgotten;
    if (registries.empty()) {
        if (util::LogLevel::IsVerboseEnabled(logger)) {
            logger.LogVerbose() << "No keep-alive ping required for Service(" << name
                                << ") no URIs have been registered";
        }
        return forgotten;
    }
    for (const auto& registry : registries) {
        if (!StillWanted(key, generation)) {
            break;
        }
        try {
            if (util::LogLevel::IsVerboseEnabled(logger)) {
                logger.LogVerbose() << "Pinging Service Registry" << registry.ToString(false) << ", with Service ("
                                    << name << ")";
            }
            const auto status = PingAt(PingClient(), registry, name);
            if (status == 404) {
                forgotten.push_back(registry);
                if (util::LogLevel::IsInfoEnabled(logger)) {
                    logger.LogInfo() << "Service (" << name << ") was not found from Service Registry"
                                     << registry.ToString(false) << "registry responded with code" << status;
                }
            }
        } catch (const std::exception& error) {
            logger.LogError() << "Keep-alive ping to Service Registry" << registry.ToString(false)
                              << "failed, details:" << error.what();
        } catch (...) {
            logger.LogError() << "Keep-alive ping to Service Registry" << registry.ToString(false)
                              << "failed, details: unknown";
        }
    }
    return forgotten;
}

ara::rest::Client& RegistrarState::PingClient()
{
    if (!ping_client) {
        auto* allocator = ara::rest::GetDefaultAllocator();
        ping_client = ara::rest::MakePointer<ara::rest::Client>(allocator, client_id, allocator,
                                                                ara::rest::MakePointer<tls::ChannelFactory>(allocator),
                                                                false);
        if (util::LogLevel::IsDebugEnabled(logger)) {
            logger.LogDebug() << "Created client for service registry ping";
        }
    }
    return *ping_client;
}

} // namespace wexa::detail
