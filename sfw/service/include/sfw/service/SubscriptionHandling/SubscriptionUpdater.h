#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONUPDATER_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONUPDATER_H

// The scheduler of the subscription engine: one worker thread, started on
// demand and joined by the destructor (so nothing of the updater is touched
// after it is gone), looks at the subscriptions that asked to be
// looked at later and sleeps until the earliest is due, at most the maximum
// wait. Queue entries are bare addresses that are only looked up in the
// registration map, never dereferenced, so a removed subscription is
// skipped. A failure other than a Poco exception ends the worker's pass,
// never the turns of the subscriptions that wait: the worker goes on while
// any is queued. m_mutex is never held while a subscription runs; lock
// order: a subscription's update lock before m_mutex.
//
// The worker also takes over the runs of changes that a reporting thread
// hands on after its rounds (handOver): each entry is the rest of one run,
// and a run is one per subscription group or auto-subscribed collection at
// a time, so there are never more entries than subscriptions. An entry
// that is still busy after its own rounds hands itself on again, behind the
// others: one group whose changes keep coming holds up nobody.

#include "sfw/service/SubscriptionHandling/SubscriptionObject.h"

#include <Poco/Event.h>
#include <Poco/Mutex.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <thread>

namespace Wexa {
namespace Service {

class SubscriptionUpdater {
public:
    static const uint32_t MAX_WAIT_MS;

    explicit SubscriptionUpdater(uint32_t maxWaitMs = MAX_WAIT_MS);
    ~SubscriptionUpdater();
    SubscriptionUpdater(const SubscriptionUpdater&) = delete;
    SubscriptionUpdater& operator=(const SubscriptionUpdater&) = delete;

    void add(const SubscriptionObjectPtr& subscription);
    void remove(const SubscriptionObjectPtr& subscription);
    void clear();
    void schedule(const SubscriptionObject* key);
    // Runs `work` on the worker; false once stopping (the work is dropped).
    bool handOver(std::function<void()> work);
    // Ends the worker and waits for it; nothing is scheduled afterwards.
    void stop();

    // For tests and diagnostics.
    size_t registeredCount() const;
    bool isWorkerRunning() const;
    // Whether this thread is the worker (which stop() and the destructor
    // cannot join).
    bool runsOnWorker() const;

private:
    void addToSchedule(const SubscriptionObject* key);
    // Under m_mutex: a worker runs once something waits for it.
    void startWorkerLocked();
    void processSchedule();
    // Runs what was handed over; what a stop leaves is dropped.
    void runHandedOver(std::deque<std::function<void()>>& handed);
    // A pass that ended on a failure: what it had not reached goes back.
    void requeueUnreached(std::deque<const SubscriptionObject*>& unreached,
                          std::deque<std::function<void()>>& handed);
    void runWorker();
    bool isShuttingDown() const;

    mutable Poco::Mutex m_mutex;
    Poco::Event m_checkUpdates;
    std::map<const SubscriptionObject*, SubscriptionObjectPtr> m_registeredSubscriptions;
    std::deque<const SubscriptionObject*> m_schedule;
    std::deque<std::function<void()>> m_handedOver;
    const uint32_t m_maxWaitMs;
    bool m_stopping = false;       // under m_mutex
    bool m_workerRunning = false;  // under m_mutex
    std::thread m_worker;
    std::thread::id m_workerId;  // under m_mutex
};

}  // namespace Service
}  // namespace Wexa

#endif
