/*
 * Sends the updates of registered subscriptions from one worker thread, started when the first
 * work is queued. Callers queue either a subscription's key (schedule) or a function to run
 * (handOver); the worker swaps both queues out under m_mutex and does the work without holding it.
 * Subscriptions that ask to stay scheduled are queued again and shorten the next wait. After stop
 * nothing more is accepted, and what has not begun is dropped.
 */
#include "sfw/service/SubscriptionHandling/SubscriptionUpdater.h"

#include "SubscriptionLog.h"
#include "sfw/util/DebugUtils.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <atomic>
#include <exception>

namespace Wexa {
namespace Service {

const uint32_t SubscriptionUpdater::MAX_WAIT_MS = 5000;

SubscriptionUpdater::SubscriptionUpdater(uint32_t maxWaitMs)
    : m_maxWaitMs(maxWaitMs)
{
}

SubscriptionUpdater::~SubscriptionUpdater()
{
    SUBSCR_TRACE("SubscriptionUpdater::dtor");
    // The worker has to be gone before the map is emptied and the members it uses are destroyed.
    stop();
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_registeredSubscriptions.clear();
}

void SubscriptionUpdater::stop()
{
    {
        // The lock ends with this block: the worker needs m_mutex to see the flag and finish, so
        // joining while holding it would deadlock. Setting the event cuts short a wait that could
        // last m_maxWaitMs.
        Poco::Mutex::ScopedLock lock(m_mutex);
        m_stopping = true;
        m_checkUpdates.set();
    }
    // No worker is started once m_stopping is set; the one under way ends at
    // its next subscription, once the one it is inside returns.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) {
        m_worker.join();
    }
}

bool SubscriptionUpdater::isShuttingDown() const
{
    return m_stopping;
}

void SubscriptionUpdater::add(const SubscriptionObjectPtr& subscription)
{
    if (subscription.isNull()) {
        return;
    }
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        if (isShuttingDown()) {
            return;
        }
        // The map is keyed by address, so adding the same subscription twice changes nothing and
        // setScheduler is not called again.
        if (!m_registeredSubscriptions.emplace(subscription.get(), subscription).second) {
            return;
        }
    }
    // Outside m_mutex: a subscription takes its own lock before ours
    // (schedule), never the other way round.
    SubscriptionObjectPtr adopted = subscription;
    adopted->setScheduler(this);
}

// Unlike add, this throws on null. An unregistered subscription is only logged and still loses its
// scheduler. Its key may remain in m_schedule; the worker drops it when the lookup in the map
// fails.
void SubscriptionUpdater::remove(const SubscriptionObjectPtr& subscription)
{
    SUBSCR_TRACE("SubscriptionUpdater::remove");
    if (subscription.isNull()) {
        throw Poco::NullPointerException("SubscriptionUpdater::remove");
    }
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        if (m_registeredSubscriptions.erase(subscription.get()) == 0) {
            SUBSCR_DEBUG("SubscriptionUpdater::remove: subscription not found");
        }
    }
    SubscriptionObjectPtr released = subscription;
    released->setScheduler(nullptr);
}

void SubscriptionUpdater::clear()
{
    SUBSCR_TRACE("SubscriptionUpdater::clear");
    std::map<const SubscriptionObject*, SubscriptionObjectPtr> moved;
    std::deque<std::function<void()>> handed;  // what they hold goes outside the lock
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        moved.swap(m_registeredSubscriptions);
        // Handed-over work is discarded only after the stop; before that it stays queued, and the
        // worker still runs it although the subscriptions are gone.
        if (m_stopping) {
            handed.swap(m_handedOver);
        }
    }
    for (auto& entry : moved) {
        if (!entry.second.isNull()) {
            entry.second->setScheduler(nullptr);
        }
    }
}

void SubscriptionUpdater::schedule(const SubscriptionObject* key)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    addToSchedule(key);
    m_checkUpdates.set();
}

// Call with m_mutex held. The key is only compared, not dereferenced, so a stale address does no
// harm here. Each key is queued once: scheduling A, B, A leaves A, B.
void SubscriptionUpdater::addToSchedule(const SubscriptionObject* key)
{
    if (isShuttingDown()) {
        SUBSCR_DEBUG("addToSchedule" << ": SubscriptionUpdater is shutting down.");
        return;
    }
    if (m_registeredSubscriptions.count(key) == 0) {
        SUBSCR_WARNING("addToSchedule" << ": subscription not registered.");
        return;
    }
    if (std::find(m_schedule.begin(), m_schedule.end(), key) == m_schedule.end()) {
        SUBSCR_TRACE("subscription scheduled");
        m_schedule.push_back(key);
    } else {
        SUBSCR_TRACE("subscription already scheduled");
    }
    startWorkerLocked();
}

// False means the work was refused and will not run. True means it was queued, yet a stop that
// comes before its turn still discards it.
bool SubscriptionUpdater::handOver(std::function<void()> work)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (isShuttingDown()) {
        return false;
    }
    m_handedOver.push_back(std::move(work));
    startWorkerLocked();
    m_checkUpdates.set();
    return true;
}

// Call with m_mutex held and m_stopping checked. The worker gets here too when it re-schedules a
// subscription, but m_workerRunning is true then, so it cannot join itself.
void SubscriptionUpdater::startWorkerLocked()
{
    if (!m_workerRunning && (!m_schedule.empty() || !m_handedOver.empty())) {
        if (m_worker.joinable()) {
            m_worker.join();  // a worker that ended on an error; it holds no lock any more
        }
        m_workerRunning = true;
        try {
            m_worker = std::thread(&SubscriptionUpdater::runWorker, this);
            // The new thread may already be running, but runsOnWorker needs m_mutex, which is held
            // here, so it cannot read the id before it is set.
            m_workerId = m_worker.get_id();
        } catch (...) {
            // Without the reset, later calls would believe in a worker that does not exist and the
            // queues would never be served.
            m_workerRunning = false;
            throw;
        }
    }
}

size_t SubscriptionUpdater::registeredCount() const
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_registeredSubscriptions.size();
}

bool SubscriptionUpdater::isWorkerRunning() const
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_workerRunning;
}

bool SubscriptionUpdater::runsOnWorker() const
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    // The flag is tested as well because m_workerId keeps its value after the worker has ended,
    // and the system may give that id to another thread.
    return m_workerRunning && m_workerId == std::this_thread::get_id();
}

void SubscriptionUpdater::runWorker()
{
    for (;;) {
        processSchedule();
        Poco::Mutex::ScopedLock lock(m_mutex);
        // A pass that a failure ended leaves queued what was scheduled while
        // this worker still counted as running (no other was started for
        // it), and what that pass had not reached yet: this one goes on.
        if (m_stopping || (m_schedule.empty() && m_handedOver.empty())) {
            // Cleared under the same lock as the test for empty queues. Work queued earlier is
            // seen by that test; work queued later finds the flag false and starts a new worker.
            m_workerRunning = false;
            return;
        }
    }
}

// Called while an exception is being handled, so it lets none of its own out. The entry that
// failed was already taken off its queue and is not tried again.
void SubscriptionUpdater::requeueUnreached(std::deque<const SubscriptionObject*>& unreached,
                                           std::deque<std::function<void()>>& handed)
{
    try {
        Poco::Mutex::ScopedLock lock(m_mutex);
        // Ahead of those scheduled since: they were queued first.
        for (auto it = unreached.rbegin(); it != unreached.rend(); ++it) {
            if (std::find(m_schedule.begin(), m_schedule.end(), *it) == m_schedule.end()) {
                m_schedule.push_front(*it);
            }
        }
        for (auto it = handed.rbegin(); it != handed.rend(); ++it) {
            m_handedOver.push_front(std::move(*it));
        }
    } catch (...) {
        SUBSCR_ERROR("SubscriptionUpdater::processSchedule: " << unreached.size() << " subscriptions and "
                                                              << handed.size() << " handed-over runs not queued again");
    }
    unreached.clear();
    handed.clear();
}

void SubscriptionUpdater::runHandedOver(std::deque<std::function<void()>>& handed)
{
    while (!handed.empty()) {
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            if (m_stopping) {
                break;  // nothing is sent after the stop
            }
        }
        // Taken off the queue before it runs, so a failing run is not repeated. It runs without
        // m_mutex and may itself call schedule or handOver. An exception not derived from
        // std::exception ends the pass, and processSchedule queues the rest again.
        std::function<void()> work = std::move(handed.front());
        handed.pop_front();
        try {
            work();
        } catch (const Poco::Exception& e) {
            SUBSCR_ERROR("SubscriptionUpdater::processSchedule: a handed-over run failed: " << e.displayText());
        } catch (const std::exception& e) {
            SUBSCR_ERROR("SubscriptionUpdater::processSchedule: a handed-over run failed: " << e.what());
        }
    }
    handed.clear();
}

void SubscriptionUpdater::processSchedule()
{
    static std::atomic<bool> named{false};
    if (!named.exchange(true)) {
        DebugUtils::setThreadName("SubscrUpdt", "SubscriptionUpdater::processSchedule");
    }
    SUBSCR_TRACE("started processSchedule");
    // The first wait is zero, so work queued before the thread started is picked up at once.
    uint32_t scheduledWaitMs = 0;
    std::deque<const SubscriptionObject*> scheduleSnapshot;
    std::deque<std::function<void()>> handed;
    try {
        while (true) {
            const bool wasSignalled = m_checkUpdates.tryWait(scheduledWaitMs);
            {
                Poco::Mutex::ScopedLock lock(m_mutex);
                // Both locals are empty at this point, so the swap also empties the shared queues;
                // whatever is queued during the pass waits for the next one.
                m_schedule.swap(scheduleSnapshot);
                m_handedOver.swap(handed);
            }
            // The longest wait, lowered below by subscriptions that stay scheduled: with 5000 here
            // and idle times of 1200 and 300, the next wait is at most 300 ms.
            scheduledWaitMs = m_maxWaitMs;
            runHandedOver(handed);
            if (wasSignalled || !scheduleSnapshot.empty()) {
                {
                    Poco::Mutex::ScopedLock lock(m_mutex);
                    SUBSCR_TRACE("check for update for " << scheduleSnapshot.size() << " scheduled subscriptions ("
                                                         << m_registeredSubscriptions.size() << " registered)");
                }
                while (!scheduleSnapshot.empty()) {
                    SubscriptionObjectPtr subscription;
                    {
                        Poco::Mutex::ScopedLock lock(m_mutex);
                        if (m_stopping) {
                            scheduleSnapshot.clear();  // the stop waits for this pass
                            continue;
                        }
                        const SubscriptionObject* key = scheduleSnapshot.front();
                        scheduleSnapshot.pop_front();
                        const auto it = m_registeredSubscriptions.find(key);
                        if (it == m_registeredSubscriptions.end()) {
                            continue;
                        }
                        if (it->second.isNull()) {
                            SUBSCR_DEBUG("remove invalidated subscriptions");
                            m_registeredSubscriptions.erase(it);
                            continue;
                        }
                        // The copy keeps the subscription alive if remove or clear drops it from
                        // the map during the update. The update runs outside m_mutex because a
                        // subscription may call schedule with its own lock held.
                        subscription = it->second;
                    }
                    // A Poco exception costs only this subscription its turn, and it is not queued
                    // again; other exceptions end the whole pass.
                    try {
                        if (subscription->tryToSendUpdate() == SubscriptionObject::KEEP_SCHEDULED) {
                            scheduledWaitMs = std::min(scheduledWaitMs, subscription->getIdleTime());
                            Poco::Mutex::ScopedLock lock(m_mutex);
                            // One removed while it ran is simply not queued again.
                            if (m_registeredSubscriptions.count(subscription.get()) != 0) {
                                SUBSCR_DEBUG("re-schedule subscription");
                                // Not schedule, which would also set the event: the next wait
                                // would then end at once, and the idle time would count for
                                // nothing.
                                addToSchedule(subscription.get());
                            }
                        }
                    } catch (const Poco::Exception& e) {
                        SUBSCR_ERROR("SubscriptionUpdater::processSchedule"
                                     << ": Caught '" << e.displayText() << "' while call of update subscription");
                    }
                }
            }
            Poco::Mutex::ScopedLock lock(m_mutex);
            if (m_stopping) {
                break;
            }
        }
    } catch (const Poco::Exception& e) {
        SUBSCR_ERROR("SubscriptionUpdater::processSchedule" << " caught " << e.displayText());
        requeueUnreached(scheduleSnapshot, handed);
    } catch (const std::exception& e) {
        SUBSCR_ERROR("SubscriptionUpdater::processSchedule" << " caught " << e.what());
        requeueUnreached(scheduleSnapshot, handed);
    } catch (...) {
        SUBSCR_ERROR("SubscriptionUpdater::processSchedule" << " caught UNKNOWN exception");
        requeueUnreached(scheduleSnapshot, handed);
    }
    SUBSCR_TRACE("stopped processSchedule");
}

}  // namespace Service
}  // namespace Wexa
