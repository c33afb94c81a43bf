// The announcement workers and the four operations that put records into
// the two workloads and take them out (the aperiodic timing is fixed when a
// record enters).

#include "LogicLayer/SDCommunicationHub.h"
#include "LogicLayer/SDStateMachine.h"

#include "DataLayer/SdLog.h"

#include "sfw/util/DebugUtils.h"

#include <mutex>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {

using sfw_discovery::quoted;

namespace {

Poco::Clock::ClockDiff microseconds(int64_t ms)
{
    return static_cast<Poco::Clock::ClockDiff>(ms) * 1000;
}

// Poco::Clock is monotonic and counts in microseconds, so a due moment does not shift when the
// wall time is set.
Poco::Clock dueIn(const Poco::Clock& from, int64_t ms)
{
    Poco::Clock due(from);
    due += microseconds(ms);
    return due;
}

void insertAfterEqual(SDStateMachine::AperiodicServicesContainer& workload, const Poco::Clock& due,
    const SDService::Ptr& service)
{
    // multimap::insert puts an equal key after the ones already there.
    workload.insert(std::make_pair(due, service));
}

}  // namespace

// Queues a record for its first send and re-arms the timer. It takes no lock, like the other
// unsafe_ methods here: the caller holds the workload mutex, a FastMutex that one thread must not
// lock twice. A null record, or a state and type not accepted below, returns false and leaves the
// workload untouched.
bool SDStateMachine::unsafe_addAperiodicService(const SDService::Ptr& service)
{
    if (service.isNull()) {
        SD_ERROR("SD failed to add Service to m_aperiodicWorkload, service was nullptr!");
        return false;
    }
    const SDService::Type::Type_t type = service->getType();
    const SDService::State::State_t state = service->getState();
    const WexaServiceDescription& d = service->getWexaDescription();
    int64_t delayMs = 0;
    if (state == SDService::State::INITIAL_WAIT_PHASE
        && (type == SDService::Type::ANNOUNCED || type == SDService::Type::WANTED)) {
        const float fraction = m_rnd.nextFloat();
        // Spreads the first sends over the window between the two limits: a fraction of 0 gives
        // InitialDelayMinMs, 0.5 the middle. With limits of 10 and 110 ms, 0.5 would give 10 + 50
        // = 60 ms.
        delayMs = InitialDelayMinMs + static_cast<int64_t>(fraction * float(InitialDelayMaxMs - InitialDelayMinMs));
        if (type == SDService::Type::ANNOUNCED) {
            SD_NOTICE("SD Announcement of Service " << d.getUri() << " (" << d.getName() << " v"
                                                    << service->getMajorVersion_AsUnsigned() << "."
                                                    << service->getMinorVersion()
                                                    << ".X) startet, due to addition by ServiceRegistry.");
        } else {
            SD_NOTICE("SD Finding of Service " << d.getName() << " startet, due to GET request to ServiceRegistry.");
        }
    } else if (state == SDService::State::ONCE
        && (type == SDService::Type::ANNOUNCED || type == SDService::Type::DISCOVERED)) {
        delayMs = OnceDelayMs;
        SD_NOTICE("SD One-Time Announcement of Service " << d.getUri() << " (" << d.getName() << " v"
                                                         << service->getMajorVersion_AsUnsigned() << "."
                                                         << service->getMinorVersion()
                                                         << ".X) startet, due to reception of FIND_SERVICE.");
    } else {
        SD_ERROR("SD failed to add Service to m_aperiodicWorkload, unexpected State x Type: " << type << " x " << state
                                                                                               << "!");
        return false;
    }
    insertAfterEqual(m_aperiodicWorkload, dueIn(Poco::Clock(), delayMs), service);
    // The new record may be due before the present head, so the timer is set again after the
    // insert; otherwise it could sleep past the new record's moment.
    m_aperiodicWorker.unsafe_update();
    return true;
}

// Finds the record by identity with a linear walk, since the map is ordered by due moment. The
// timer keeps its setting: if the head was removed, the next tick finds a later record or none and
// arms itself anew.
bool SDStateMachine::unsafe_removeAperiodicService(const SDService::Ptr& service)
{
    for (auto it = m_aperiodicWorkload.begin(); it != m_aperiodicWorkload.end(); ++it) {
        if (it->second.get() == service.get()) {
            m_aperiodicWorkload.erase(it);
            return true;
        }
    }
    return false;
}

// Needs no timer update: the periodic worker ticks at a fixed interval and meets the record on its
// next pass. Nothing is checked here; a null entry is dropped by that pass.
bool SDStateMachine::unsafe_addPeriodicService(const SDService::Ptr& service)
{
    m_periodicWorkload.push_back(service);
    return true;
}

bool SDStateMachine::unsafe_removePeriodicService(const SDService::Ptr& service)
{
    for (auto it = m_periodicWorkload.begin(); it != m_periodicWorkload.end(); ++it) {
        if (it->get() == service.get()) {
            m_periodicWorkload.erase(it);
            return true;
        }
    }
    return false;
}

SDStateMachine::AperiodicWorker::AperiodicWorker(SDStateMachine& parent, int64_t intervalMs,
    AperiodicServicesContainer& workload, Poco::FastMutex& workloadMutex)
    : TimebasedWorker(parent, "AperiodicWorker", workload, workloadMutex, intervalMs, 0)
{
}

void SDStateMachine::AperiodicWorker::update()
{
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    unsafe_update();
}

// Sets the timer from the head of the workload, the earliest due record. It runs with the workload
// mutex held, from outside as well as from inside a tick. While the parent is not running nothing
// is armed, and queued records wait for a later update.
void SDStateMachine::AperiodicWorker::unsafe_update()
{
    SD_TRACE("AperiodicWorker::unsafe_update");
    if (!m_parent.m_running) {
        return;
    }
    if (!m_workload.empty()) {
        const Poco::Clock::ClockDiff left = m_workload.begin()->first - Poco::Clock();
        // Microseconds become whole milliseconds, cut towards zero: 2700 left gives 2 ms, so a
        // tick can come shortly before its record is due, and onInterval then arms again. An
        // overdue head gives zero or a negative number, which the check below raises to 1.
        long delay = static_cast<long>(left / 1000);
        // Never re-armed below 1 ms: a due record is taken on the next tick,
        // not in a loop that spins.
        if (delay < 1) {
            delay = 1;
        }
        if (!m_initialized) {
            // The computed delay is not used here: the initial delay is 0, so the first tick comes
            // at once, waits for the workload mutex its starter holds, and re-arms with the time
            // left if the head is not due.
            start();
        } else {
            m_timer.restart(delay);
        }
        SD_DEBUG("SDStateMachine - " << quoted(m_name) << " event timer set to " << delay << " milliseconds");
    } else if (m_initialized) {
        // An empty workload parks the timer on a long interval instead of stopping it, because
        // stop may be called neither from a tick nor with the workload mutex held, and this code
        // can run in both situations.
        m_timer.restart(static_cast<long>(ParkedIntervalMs));
        SD_DEBUG("SDStateMachine - " << quoted(m_name) << " event timer stopped ");
    }
}

// Serves at most one due record per tick, then arms the timer for the next head. Two records due
// together go out on two ticks, the second about 1 ms after the first is done.
void SDStateMachine::AperiodicWorker::onInterval(TickTimer& timer)
{
    static std::once_flag named;
    std::call_once(named, [] { DebugUtils::setThreadName("SdAperWork", "AperiodicWorker::onInterval"); });
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    if (m_workload.empty()) {
        unsafe_update();
        return;
    }
    SD_TRACE("AperiodicWorker::onInterval - " << m_workload.size() << " services in list");
    if (timer.skipped() > 0) {
        SD_WARNING("SDStateMachine - " << quoted(m_name) << " skipped " << timer.skipped() << " timer events.");
    }
    const Poco::Clock now;
    while (!m_workload.empty() && m_workload.begin()->second.isNull()) {
        SD_ERROR("AperiodicWorker::onInterval found aperiodic Service nullptr!");
        m_workload.erase(m_workload.begin());
    }
    // Not due yet, as on the tick right after start or one that came early through the rounding to
    // whole milliseconds.
    if (m_workload.empty() || m_workload.begin()->first > now) {
        unsafe_update();
        return;
    }
    SDService::Ptr record = m_workload.begin()->second;
    m_workload.erase(m_workload.begin());
    const SDService::Type::Type_t type = record->getType();
    const SDService::State::State_t state = record->getState();
    const bool served = type == SDService::Type::WANTED || type == SDService::Type::ANNOUNCED;
    if (served && state == SDService::State::INITIAL_WAIT_PHASE) {
        record->setState(SDService::State::REPETITION_PHASE);
        m_parent.m_sdHub.announce(record);
        // Counted from the start of the tick, so the time the send takes does not push the
        // repetition back.
        insertAfterEqual(m_workload, dueIn(now, RepetitionBaseMs), record);
    } else if (served && state == SDService::State::ONCE) {
        m_parent.m_sdHub.announce(record);
    } else if (served && state == SDService::State::REPETITION_PHASE) {
        m_parent.m_sdHub.announce(record);
        // The gap doubles with each run. From a count of 0, with base B and RepetitionsMax at 3,
        // the sends after the first follow at gaps of B, 2B and 4B; the last raises the count to 3
        // and ends the phase.
        record->incrementRepetitionRun();
        const unsigned run = record->getRepetitionRun();
        if (run < RepetitionsMax) {
            insertAfterEqual(m_workload, dueIn(now, RepetitionBaseMs << run), record);
        } else if (type == SDService::Type::ANNOUNCED) {
            record->setState(SDService::State::MAIN_PHASE);
            m_parent.unsafe_addPeriodicService(record);
        }
    } else {
        SD_ERROR("AperiodicWorker::onInterval found aperiodic Service "
            << quoted(record->getWexaDescription().getName()) << " in unexpected State x Type!");
        SD_TRACE("AperiodicWorker::onInterval: " << state << " x " << type);
    }
    unsafe_update();
}

SDStateMachine::PeriodicWorker::PeriodicWorker(SDStateMachine& parent, int64_t intervalMs,
    ServicesContainer& workload, Poco::FastMutex& workloadMutex)
    : TimebasedWorker(parent, "PeriodicWorker", workload, workloadMutex, intervalMs, 0)
{
}

// Implemented because the base class demands it: with a fixed interval there is no due moment to
// recompute.
void SDStateMachine::PeriodicWorker::update()
{
    SD_WARNING("PeriodicWorker::update: not needed, should not be called!");
}

void SDStateMachine::PeriodicWorker::unsafe_update()
{
    SD_WARNING("PeriodicWorker::unsafe_update: not needed, should not be called!");
}

// Walks the whole workload on each tick, collects the records to announce and sends them as one
// batch after the walk. Changes of state and count made during the walk are therefore in place
// before the send.
void SDStateMachine::PeriodicWorker::onInterval(TickTimer& timer)
{
    static std::once_flag named;
    std::call_once(named, [] { DebugUtils::setThreadName("SdPerWork", "PeriodicWorker::onInterval"); });
    Poco::FastMutex::ScopedLock lock(m_workloadMutex);
    if (m_workload.empty()) {
        return;
    }
    SD_TRACE("PeriodicWorker::onInterval - " << m_workload.size() << " services in list");
    if (timer.skipped() > 0) {
        SD_WARNING("SDStateMachine - " << timer.skipped() << " skipped announcement timer events");
    }
    std::vector<SDService::Ptr> announce;
    for (auto it = m_workload.begin(); it != m_workload.end();) {
        SDService::Ptr record = *it;
        if (record.isNull()) {
            SD_ERROR("PeriodicWorker::onInterval found periodic Service nullptr!");
            it = m_workload.erase(it);
            continue;
        }
        const SDService::Type::Type_t type = record->getType();
        const SDService::State::State_t state = record->getState();
        bool erase = false;
        if (type == SDService::Type::ANNOUNCED && state == SDService::State::MAIN_PHASE) {
            announce.push_back(record);
        } else if (type == SDService::Type::ANNOUNCED && state == SDService::State::SHUTDOWN_PHASE) {
            // A record in shutdown is sent on ShutdownSends ticks and dropped on the one after.
            // From a count of 0 with ShutdownSends at 2, ticks one and two send it, and tick three
            // marks it REMOVED and erases it.
            if (record->getRepetitionRun() < ShutdownSends) {
                announce.push_back(record);
                record->incrementRepetitionRun();
            } else {
                record->setState(SDService::State::REMOVED);
                erase = true;
            }
        } else if (type == SDService::Type::DISCOVERED) {
            if (record->isTTLElapsed()) {
                SD_NOTICE("SDStateMachine - TTL of service timed out: " << record->getWexaDescription().getName());
                // The entry is erased before the registry hears of it. The loop continues directly
                // because the erase has already moved the iterator on; the common step below would
                // skip a record.
                ServiceDiscovery::ServiceListEventPayload payload(
                    ServiceDiscovery::ServiceListEventPayload::SERVICE_GONE,
                    record->getWexaDescription().getLocalUuid());
                it = m_workload.erase(it);
                m_parent.m_sdHub.notifyServiceRegistry(payload);
                continue;
            }
        } else {
            SD_ERROR("PeriodicWorker::onInterval found periodic Service "
                << quoted(record->getWexaDescription().getName()) << " in unexpected State x Type!");
            SD_TRACE("PeriodicWorker::onInterval " << state << " x " << type);
            // Only a REMOVED record leaves the workload here; another unexpected combination stays
            // and is logged again on the next tick.
            erase = state == SDService::State::REMOVED;
        }
        it = erase ? m_workload.erase(it) : std::next(it);
    }
    if (!announce.empty()) {
        m_parent.m_sdHub.announce(announce);
    }
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
