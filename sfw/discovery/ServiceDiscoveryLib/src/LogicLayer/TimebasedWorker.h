#ifndef SFW_DISCOVERY_LOGICLAYER_TIMEBASEDWORKER_H
#define SFW_DISCOVERY_LOGICLAYER_TIMEBASEDWORKER_H

// A timer-driven worker over one of the state machine's workloads. Each
// tick takes the workload lock for its whole length; `stop` waits for a
// running tick, so it is never called with that lock held nor from a tick.

#include "LogicLayer/TickTimer.h"

#include "DataLayer/SdLog.h"

#include <Poco/Mutex.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Wexa {
namespace ServiceDiscovery {

template <typename Parent, typename Container>
class TimebasedWorker {
public:
    TimebasedWorker(Parent& parent, const std::string& name, Container& workload, Poco::FastMutex& workloadMutex,
        int64_t intervalMs, int64_t initialDelayMs)
        : m_parent(parent)
        , m_name(name)
        , m_workload(workload)
        , m_workloadMutex(workloadMutex)
        , m_timer(static_cast<long>(initialDelayMs), static_cast<long>(intervalMs))
        , m_intervalMs(intervalMs)
        , m_initialized(false)
    {
    }
    virtual ~TimebasedWorker() { m_timer.stop(); }
    TimebasedWorker(const TimebasedWorker&) = delete;
    TimebasedWorker& operator=(const TimebasedWorker&) = delete;

    virtual void start()
    {
        SD_LOG(Poco::Message::PRIO_TRACE, "Trace: TimebasedWorker::start");
        if (m_initialized.exchange(true)) {
            return;
        }
        m_timer.setPeriodicInterval(static_cast<long>(m_intervalMs));
        m_timer.start([this](TickTimer& timer) { onInterval(timer); });
        SD_LOG(Poco::Message::PRIO_DEBUG, "Debug: TimebasedWorker \"" << m_name << "\"  started");
    }
    virtual void stop()
    {
        SD_LOG(Poco::Message::PRIO_TRACE, "Trace: TimebasedWorker::stop");
        m_timer.stop();
        m_initialized = false;
    }
    virtual void update() = 0;
    virtual void unsafe_update() = 0;
    virtual void onInterval(TickTimer& timer) = 0;

    bool isInitialized() const { return m_initialized; }

protected:
    Parent& m_parent;
    const std::string m_name;
    Container& m_workload;
    Poco::FastMutex& m_workloadMutex;
    TickTimer m_timer;
    int64_t m_intervalMs;
    std::atomic<bool> m_initialized;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
