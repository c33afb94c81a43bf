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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Poco {
namespace Net {
class HTTPClientSession;
}
}  // namespace Poco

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
    // starts afterwards. Not from one of its listeners, which run on the
    // thread it waits for.
    virtual ~SRServiceMonitor();
    SRServiceMonitor(const SRServiceMonitor&) = delete;
    SRServiceMonitor& operator=(const SRServiceMonitor&) = delete;

    // Duplicates are watched (and reported) once per copy.
    void addUUID(const std::string& uuid);
    // The first copy only.
    void removeUUID(const std::string& uuid);
    void removeUUIDs();
    UUIDList_t uuids() const;
    SRStatus status() const { return m_SRStatus.load(); }

    Poco::BasicEvent<SRStatus, Poco::FastMutex> ServiceRegistryStatus;
    Poco::BasicEvent<std::string, Poco::FastMutex> ServiceEntryGone;

private:
    void run();
    // One check; answers the time until the next one.
    std::chrono::milliseconds onCheckInterval();
    bool checkServiceRegistry(Poco::Net::HTTPClientSession& session);
    void checkServiceEntries(Poco::Net::HTTPClientSession& session);
    std::chrono::milliseconds checkSRFailed();
    void raiseStatus(SRStatus status);
    bool stopping() const;

    const Settings m_settings;
    mutable std::mutex m_listMutex;
    UUIDList_t m_serviceUUIDs;
    std::atomic<SRStatus> m_SRStatus{UNKNOWN};
    uint32_t m_retryCount = 0;

    mutable std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace Service
}  // namespace Wexa

#endif
