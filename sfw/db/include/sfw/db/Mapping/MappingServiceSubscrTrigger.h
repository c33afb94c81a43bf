#ifndef SFW_DB_MAPPING_MAPPINGSERVICESUBSCRTRIGGER_H
#define SFW_DB_MAPPING_MAPPINGSERVICESUBSCRTRIGGER_H

// Connects the websocket subscription engine to a database service's JSON
// data cache: whether a new subscription names an existing target, and
// the current data of a subscription when an update is due. Every cache
// read runs on the service's worker; a call from another thread is queued
// and waited for, a call from the worker reads directly.

#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"
#include "sfw/util/LogPace.h"

#include <chrono>

namespace Wexa {
namespace Command {
class UrlPath;
class WebSocketResponseObject;
} // namespace Command
namespace JSONDataCache {
class JSONDataCache;
}
namespace Util {
class MessageSync;
}

namespace Mapping {

class MappingServiceSubscrTrigger : public Service::SubscriptionTrigger {
public:
    // How long a caller waits for the worker to take its message; a queue
    // that does not move in that time answers "nothing to send" instead of
    // holding the engine's thread.
    static constexpr std::chrono::milliseconds kDefaultWaitLimit{5000};

    MappingServiceSubscrTrigger(Util::MessageSync& messageSync, JSONDataCache::JSONDataCache* cache,
                                std::chrono::milliseconds waitLimit = kDefaultWaitLimit);
    ~MappingServiceSubscrTrigger() override;

    bool fetchData(const Service::SubscriptionRequest& request, Command::WebSocketResponseObject& response) override;
    void checkNewSubscription(Service::SubscriptionSubscribingEventPayload& payload) override;
    virtual JSONDataCache::JSONDataCache* getDataCache() const;

    bool verifySubscriptionDest(JSONDataCache::JSONDataCache& cache, const Command::UrlPath& path) const;

    // On the worker.
    static bool fetchDataSync(JSONDataCache::JSONDataCache& cache, const Service::SubscriptionRequest& request,
                              Command::WebSocketResponseObject& response);
    static bool verifySubscriptionDestSync(JSONDataCache::JSONDataCache& cache, const Command::UrlPath& path);

private:
    Util::MessageSync& m_messageSync;
    JSONDataCache::JSONDataCache* const m_cache;
    const std::chrono::milliseconds m_waitLimit;
    // A busy worker meets every client's subscription at once, as many as
    // they send: said once a period, for vettings and loads apart.
    mutable Util::LogPace m_verifyPace;
    mutable Util::LogPace m_fetchPace;
};

} // namespace Mapping
} // namespace Wexa

#endif
