#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONSURVEILLANCE_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONSURVEILLANCE_H

// Watches how long on-change subscriptions take to load and to deliver a
// change, warns about slow ones and reports the maxima on a timer tick. It
// only observes.
//
// m_mutex guards the records; the tick takes it, and nothing that holds it
// starts or stops the timer: stopping waits for a running tick, so the timer
// is started and stopped under m_timerMutex alone, after m_mutex is
// released (lock order m_timerMutex before m_mutex).

#include <Poco/Clock.h>
#include <Poco/Mutex.h>
#include <Poco/Timer.h>

#include <cstdint>
#include <map>
#include <string>

namespace Wexa {
namespace Service {

class OnChangeSubscriptionObject;

class SubscriptionSurveillance {
public:
    enum EventType : uint32_t {
        TRIGGERED = 0,
        START_LOADING_DATA = 1,
        FINISHED_LOADING_DATA = 2,
        SENDING_UPDATE = 3,
        FINISHED = 4
    };

    struct Info {
        Poco::Clock triggered{0};
        Poco::Clock loadData{0};
    };

    static const uint32_t SURVEILLANCE_INTERVAL_MS;
    static const uint32_t INFO_COUNTER_MAX;
    static const uint32_t CRITICAL_DURATION;

    explicit SubscriptionSurveillance(uint32_t intervalMs = SURVEILLANCE_INTERVAL_MS);
    ~SubscriptionSurveillance();
    SubscriptionSurveillance(const SubscriptionSurveillance&) = delete;
    SubscriptionSurveillance& operator=(const SubscriptionSurveillance&) = delete;

    void add(const OnChangeSubscriptionObject* subscription);
    void remove(const OnChangeSubscriptionObject* subscription);
    void update(const OnChangeSubscriptionObject* subscription, EventType type);
    void handleSurveillanceTimer(Poco::Timer& timer);

    // For tests and diagnostics.
    bool isRunning() const;
    size_t watchedCount() const;

private:
    void evaluateLoading(uint32_t loadingMs, const OnChangeSubscriptionObject* subscription);
    void evaluateTotal(uint32_t totalMs, const OnChangeSubscriptionObject* subscription);
    void syncTimer();

    const long m_intervalMs;
    mutable Poco::Mutex m_mutex;
    Poco::FastMutex m_timerMutex;
    Poco::Timer m_timer;
    bool m_timerActive = false;  // under m_timerMutex
    bool m_isRunning = false;
    uint32_t m_infoCounter = 0;
    std::map<const OnChangeSubscriptionObject*, Info> m_surveillanceInfos;
    uint32_t m_globalMaxLoadData = 0;
    uint32_t m_globalMaxTotal = 0;
    uint32_t m_localMaxLoadData = 0;
    uint32_t m_localMaxTotal = 0;
    std::string m_slowestSubscription;
};

// The process's one surveillance of on-change subscriptions.
extern SubscriptionSurveillance WATCHDOG;

}  // namespace Service
}  // namespace Wexa

#endif
