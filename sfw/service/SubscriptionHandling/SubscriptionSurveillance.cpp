#include "sfw/service/SubscriptionHandling/SubscriptionSurveillance.h"

#include "SubscriptionLog.h"
#include "sfw/service/SubscriptionHandling/OnChangeSubscriptionObject.h"

#include <algorithm>

namespace Wexa {
namespace Service {

const uint32_t SubscriptionSurveillance::SURVEILLANCE_INTERVAL_MS = 10000;
const uint32_t SubscriptionSurveillance::INFO_COUNTER_MAX = 5;
const uint32_t SubscriptionSurveillance::CRITICAL_DURATION = 500;

namespace {

uint32_t surveillanceElapsedMs(const Poco::Clock& since)
{
    const Poco::Clock::ClockDiff us = since.elapsed();
    return us <= 0 ? 0 : static_cast<uint32_t>(us / 1000);
}

}  // namespace

SubscriptionSurveillance::SubscriptionSurveillance(uint32_t intervalMs)
    : m_intervalMs(intervalMs), m_timer(intervalMs, intervalMs)
{
}

SubscriptionSurveillance::~SubscriptionSurveillance()
{
    Poco::FastMutex::ScopedLock timerLock(m_timerMutex);
    m_timer.stop();
    m_timerActive = false;
}

void SubscriptionSurveillance::add(const OnChangeSubscriptionObject* subscription)
{
    if (subscription == nullptr) {
        return;
    }
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        m_surveillanceInfos.emplace(subscription, Info());
        m_isRunning = true;
    }
    syncTimer();
}

void SubscriptionSurveillance::remove(const OnChangeSubscriptionObject* subscription)
{
    if (subscription == nullptr) {
        return;
    }
    bool stopped = false;
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        m_surveillanceInfos.erase(subscription);
        if (m_surveillanceInfos.empty() && m_isRunning) {
            m_globalMaxLoadData = 0;
            m_globalMaxTotal = 0;
            m_localMaxLoadData = 0;
            m_localMaxTotal = 0;
            m_isRunning = false;
            stopped = true;
        }
    }
    if (stopped) {
        syncTimer();
    }
}

void SubscriptionSurveillance::syncTimer()
{
    // Outside m_mutex: stopping waits for a running tick, which takes it.
    Poco::FastMutex::ScopedLock timerLock(m_timerMutex);
    bool wanted = false;
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        wanted = m_isRunning;
    }
    if (wanted && !m_timerActive) {
        // A stopped Poco::Timer forgets its period.
        m_timer.setStartInterval(m_intervalMs);
        m_timer.setPeriodicInterval(m_intervalMs);
        m_timer.start(Poco::TimerCallback<SubscriptionSurveillance>(*this,
                                                                     &SubscriptionSurveillance::handleSurveillanceTimer));
        m_timerActive = true;
    } else if (!wanted && m_timerActive) {
        m_timer.stop();
        m_timerActive = false;
    }
}

bool SubscriptionSurveillance::isRunning() const
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_isRunning;
}

size_t SubscriptionSurveillance::watchedCount() const
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_surveillanceInfos.size();
}

void SubscriptionSurveillance::update(const OnChangeSubscriptionObject* subscription, EventType type)
{
    if (subscription == nullptr) {
        return;
    }
    Poco::Mutex::ScopedLock lock(m_mutex);
    const auto it = m_surveillanceInfos.find(subscription);
    if (it == m_surveillanceInfos.end()) {
        return;
    }
    Info& info = it->second;
    switch (type) {
    case TRIGGERED:
        if (info.triggered.raw() == 0) {
            info.triggered.update();
        }
        break;
    case START_LOADING_DATA:
        info.loadData.update();
        break;
    // One subscription's change may be handled on two threads at once (the
    // updater's worker and the thread of a direct change): the one that
    // finishes first clears the times, and the other then has no start to
    // measure from. A time of 0 is the clock's origin, not a start.
    case FINISHED_LOADING_DATA:
        if (info.loadData.raw() != 0) {
            evaluateLoading(surveillanceElapsedMs(info.loadData), subscription);
        }
        break;
    case SENDING_UPDATE:
        if (info.triggered.raw() != 0) {
            evaluateTotal(surveillanceElapsedMs(info.triggered), subscription);
        }
        break;
    case FINISHED:
        info.triggered = Poco::Clock(0);
        info.loadData = Poco::Clock(0);
        break;
    }
}

void SubscriptionSurveillance::evaluateLoading(uint32_t loadingMs, const OnChangeSubscriptionObject* subscription)
{
    if (subscription == nullptr || loadingMs <= m_localMaxLoadData) {
        return;
    }
    if (loadingMs > CRITICAL_DURATION) {
        SUBSCR_WARNING("SubscriptionSurveillance - high loading time: " << loadingMs << " ms for "
                                                                        << subscription->getEvent().toString());
    }
    m_localMaxLoadData = loadingMs;
}

void SubscriptionSurveillance::evaluateTotal(uint32_t totalMs, const OnChangeSubscriptionObject* subscription)
{
    if (subscription == nullptr || totalMs <= m_localMaxTotal) {
        return;
    }
    const int64_t limit = subscription->getUpdateLimit();
    if (totalMs > limit && totalMs - limit > CRITICAL_DURATION) {
        SUBSCR_WARNING("SubscriptionSurveillance - high total time: " << totalMs << " ms for "
                                                                      << subscription->getEvent().toString()
                                                                      << "(update limit: " << limit << " ms)");
    }
    m_localMaxTotal = totalMs;
    m_slowestSubscription = subscription->peerAddress().toString() + " " + subscription->getEvent().toString();
}

void SubscriptionSurveillance::handleSurveillanceTimer(Poco::Timer&)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    const bool full = m_infoCounter == 0;
    m_infoCounter = full ? INFO_COUNTER_MAX : m_infoCounter - 1;
    if (m_surveillanceInfos.empty()) {
        return;
    }
    m_globalMaxTotal = std::max(m_globalMaxTotal, m_localMaxTotal);
    m_globalMaxLoadData = std::max(m_globalMaxLoadData, m_localMaxLoadData);
    std::ostringstream summary;
    summary << "SubscriptionSurveillance - max durations (ms): " << " global - loading " << m_globalMaxLoadData
            << ", total " << m_globalMaxTotal << "; recent - loading " << m_localMaxLoadData << ", total "
            << m_localMaxTotal;
    if (full) {
        SUBSCR_NOTICE(summary.str() << " (" << m_slowestSubscription << ")");
        m_localMaxLoadData = 0;
        m_localMaxTotal = 0;
        m_slowestSubscription.clear();
    } else {
        SUBSCR_TRACE(summary.str());
    }
}

}  // namespace Service
}  // namespace Wexa
