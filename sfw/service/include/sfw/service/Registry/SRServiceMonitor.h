#ifndef SFW_SERVICE_REGISTRY_SRSERVICEMONITOR_H
#define SFW_SERVICE_REGISTRY_SRSERVICEMONITOR_H

// Watches the service registry from a thread of its own: HEAD "/" tells
// whether it is alive; while it is, HEAD "/<id>" for each watched identifier
// tells whether the registry still knows it. Reachability changes are
// raised as ServiceRegistryStatus, every identifier the registry no longer
// knows (it leaves the watch list) as ServiceEntryGone; both on the
// monitor's thread, without sender and without any lock of the monitor
// held, so a listener may add or remove identifiers.
//
// Timing: the first check after `firstCheck`, then one every `period`. A
// failed check is retried after `retryDelay`; the `retryLimit`-th failure in
// a row (failures since the last time the limit was reached) makes the
// registry UNREACHABLE, and the next check comes after `failedDelay`.

#include "sfw/service/Registry/RegistryEndpoint.h"

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Wexa {
namespace Service {

class SRServiceMonitor {
public:
    enum SRStatus : uint32_t {
        REACHABLE = 0,
        UNREACHABLE = 1,
        UNKNOWN = 2
    };

    struct Settings {
        RegistryEndpoint endpoint;
        std::chrono::milliseconds firstCheck{10000};
        std::chrono::milliseconds period{10000};
        std::chrono::milliseconds retryDelay{500};
        std::chrono::milliseconds failedDelay{20 * 500};
        uint32_t retryLimit = 5;
    };

    using UUIDList_t = std::vector<std::string>;

    SRServiceMonitor();
    explicit SRServiceMonitor(Settings settings);
    // Waits for a check under way (each of its exchanges is bounded by the
    // endpoint's time-out, and the stop is looked at between them); no check
    // starts afterwards. From one of its own listeners (the last owner lets
    // the monitor go there) it waits for nothing: the watch ends on its own
    // thread once that listener returns, raising nothing more.
    virtual ~SRServiceMonitor();
    SRServiceMonitor(const SRServiceMonitor&) = delete;
    SRServiceMonitor& operator=(const SRServiceMonitor&) = delete;

    // Duplicates are watched (and reported) once per copy.
    void addUUID(const std::string& uuid);
    // The first copy only.
    void removeUUID(const std::string& uuid);
    void removeUUIDs();
    UUIDList_t uuids() const;
    SRStatus status() const;

    Poco::BasicEvent<SRStatus, Poco::FastMutex> ServiceRegistryStatus;
    Poco::BasicEvent<std::string, Poco::FastMutex> ServiceEntryGone;

private:
    // What the monitor's thread works on, shared with it: the thread may
    // outlive the monitor when its last owner lets it go inside a listener.
    struct Watch;

    const std::shared_ptr<Watch> m_watch;
    std::thread m_thread;
};

}  // namespace Service
}  // namespace Wexa

#endif
