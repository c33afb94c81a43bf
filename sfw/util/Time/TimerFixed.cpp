#include "sfw/util/Time/TimerFixed.h"

#include <Poco/ErrorHandler.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <chrono>

namespace Poco {
namespace Util {

// TimerTask lets only a class of this name set its last-execution time. It is
// kept to that one static helper, without virtual members, and hidden, so it
// neither meets nor replaces anything that Poco's own timer exports.
class __attribute__((visibility("hidden"))) TaskNotification {
public:
    static void stampExecution(TimerTask& task) { task._lastExecution.update(); }
};

struct TimerFixed::Shared {
    Poco::TimedNotificationQueue& queue;
    Poco::FastMutex& scheduleMutex;
    uint64_t& scheduled;
    std::atomic<uint64_t>& cancelledBefore;
    std::mutex& cancelMutex;
    std::condition_variable& cancelled;
};

namespace {

using Shared = TimerFixed::Shared;

class FixedTimerNotification : public Poco::Notification {
public:
    explicit FixedTimerNotification(const Shared& shared) : m_shared(shared) {}
    virtual bool execute() = 0;

protected:
    Shared m_shared;
};

class FixedStopNotification : public FixedTimerNotification {
public:
    using FixedTimerNotification::FixedTimerNotification;
    bool execute() override
    {
        m_shared.queue.clear();
        return false;
    }
};

// A cancel's waiter watches the cancelled mark, not this entry: a cancel
// that empties the queue takes the entries of later cancels with it (they
// drop nothing more), and their callers are then done too.
class FixedCancelNotification : public FixedTimerNotification {
public:
    FixedCancelNotification(const Shared& shared, uint64_t before) : FixedTimerNotification(shared), m_before(before) {}

    bool execute() override
    {
        {
            Poco::FastMutex::ScopedLock lock(m_shared.scheduleMutex);
            uint64_t current = m_shared.cancelledBefore.load();
            m_shared.cancelledBefore.store(std::max(current, m_before));
            // With nothing scheduled since the cancel, every queued entry is
            // one of the dropped ones: free them now. Otherwise they are
            // skipped when they come due.
            if (m_shared.scheduled == m_before) {
                m_shared.queue.clear();
            }
        }
        // Taken once, so that a waiter between its check and its sleep
        // cannot miss the wake-up.
        { std::lock_guard<std::mutex> lock(m_shared.cancelMutex); }
        m_shared.cancelled.notify_all();
        return true;
    }

private:
    uint64_t m_before;
};

class FixedTaskNotification : public FixedTimerNotification {
public:
    FixedTaskNotification(const Shared& shared, TimerTask::Ptr task, uint64_t number, long interval, bool fixedRate,
                          Poco::Clock due)
        : FixedTimerNotification(shared),
          m_task(task),
          m_number(number),
          m_interval(interval),
          m_fixedRate(fixedRate),
          m_due(due)
    {
    }

    bool execute() override
    {
        if (dropped()) {
            return true;
        }
        TaskNotification::stampExecution(*m_task);
        try {
            m_task->run();
        } catch (const Poco::Exception& e) {
            Poco::ErrorHandler::handle(e);
        } catch (const std::exception& e) {
            Poco::ErrorHandler::handle(e);
        } catch (...) {
            Poco::ErrorHandler::handle();
        }
        if (m_interval > 0 && !dropped()) {
            requeue();
        }
        return true;
    }

private:
    bool dropped() const { return m_task->isCancelled() || m_number < m_shared.cancelledBefore.load(); }

    void requeue()
    {
        Poco::Clock now;
        if (m_fixedRate) {
            m_due += static_cast<Poco::Clock::ClockDiff>(m_interval) * 1000;
            if (m_due < now) {
                m_due = now;  // behind: run once right away, no burst of missed runs
            }
        } else {
            m_due = now;
            m_due += static_cast<Poco::Clock::ClockDiff>(m_interval) * 1000;
        }
        m_shared.queue.enqueueNotification(Poco::Notification::Ptr(this, true), m_due);
    }

    TimerTask::Ptr m_task;
    uint64_t m_number;
    long m_interval;
    bool m_fixedRate;
    Poco::Clock m_due;
};

Poco::Clock clockOf(Poco::Timestamp time)
{
    Poco::Clock due;
    due += time - Poco::Timestamp();
    return due;
}

Poco::Clock clockIn(long delayMs)
{
    Poco::Clock due;
    due += static_cast<Poco::Clock::ClockDiff>(delayMs) * 1000;
    return due;
}

void validate(const TimerTask::Ptr& task)
{
    if (task.isNull()) {
        throw Poco::NullPointerException("TimerFixed: no task");
    }
    if (task->isCancelled()) {
        throw Poco::IllegalStateException("A cancelled task must not be rescheduled");
    }
}

}  // namespace

TimerFixed::TimerFixed() : _stop(Poco::Event::EVENT_MANUALRESET), _scheduled(0), _cancelledBefore(0)
{
    start();
}

TimerFixed::TimerFixed(Poco::Thread::Priority priority)
    : _stop(Poco::Event::EVENT_MANUALRESET), _scheduled(0), _cancelledBefore(0)
{
    _thread.setPriority(priority);
    start();
}

TimerFixed::~TimerFixed()
{
    try {
        _stop.set();
        Shared shared{_queue, _scheduleMutex, _scheduled, _cancelledBefore, _cancelMutex, _cancelled};
        _queue.enqueueNotification(new FixedStopNotification(shared), Poco::Clock(0));
        // The stop is due at once, ahead of every task: the join waits only
        // for a task that runs now (which must not wait for this thread).
        _thread.join();
    } catch (...) {
    }
}

void TimerFixed::start()
{
    _thread.start(*this);
}

bool TimerFixed::cancel(long maxWaitTimeMs)
{
    uint64_t before = 0;
    {
        Poco::FastMutex::ScopedLock lock(_scheduleMutex);
        before = _scheduled;
        Shared shared{_queue, _scheduleMutex, _scheduled, _cancelledBefore, _cancelMutex, _cancelled};
        _queue.enqueueNotification(new FixedCancelNotification(shared, before), Poco::Clock(0));
    }
    const auto done = [&] { return _cancelledBefore.load() >= before; };
    if (maxWaitTimeMs <= 0 || Poco::Thread::current() == &_thread) {
        return done();
    }
    std::unique_lock<std::mutex> lock(_cancelMutex);
    return _cancelled.wait_for(lock, std::chrono::milliseconds(maxWaitTimeMs), done);
}

void TimerFixed::enqueueTask(TimerTask::Ptr task, Poco::Clock due, long interval, bool fixedRate)
{
    validate(task);
    Poco::FastMutex::ScopedLock lock(_scheduleMutex);
    Shared shared{_queue, _scheduleMutex, _scheduled, _cancelledBefore, _cancelMutex, _cancelled};
    _queue.enqueueNotification(new FixedTaskNotification(shared, task, _scheduled++, interval, fixedRate, due), due);
}

void TimerFixed::schedule(TimerTask::Ptr task, Poco::Timestamp time)
{
    enqueueTask(task, clockOf(time), 0, false);
}

void TimerFixed::schedule(TimerTask::Ptr task, Poco::Clock clock)
{
    enqueueTask(task, clock, 0, false);
}

void TimerFixed::schedule(TimerTask::Ptr task, Poco::Timestamp time, long interval)
{
    enqueueTask(task, clockOf(time), interval, false);
}

void TimerFixed::schedule(TimerTask::Ptr task, Poco::Clock clock, long interval)
{
    enqueueTask(task, clock, interval, false);
}

void TimerFixed::schedule(TimerTask::Ptr task, long delay, long interval)
{
    enqueueTask(task, clockIn(delay), interval, false);
}

void TimerFixed::scheduleAtFixedRate(TimerTask::Ptr task, Poco::Timestamp time, long interval)
{
    enqueueTask(task, clockOf(time), interval, true);
}

void TimerFixed::scheduleAtFixedRate(TimerTask::Ptr task, Poco::Clock clock, long interval)
{
    enqueueTask(task, clock, interval, true);
}

void TimerFixed::scheduleAtFixedRate(TimerTask::Ptr task, long delay, long interval)
{
    enqueueTask(task, clockIn(delay), interval, true);
}

void TimerFixed::run()
{
    for (;;) {
        if (_stop.tryWait(0) && _queue.empty()) {
            return;
        }
        // Wakes when the earliest entry is due; the stop entry is due at once.
        Poco::Notification::Ptr next(_queue.waitDequeueNotification());
        if (auto* notification = dynamic_cast<FixedTimerNotification*>(next.get())) {
            try {
                notification->execute();
            } catch (...) {
                // The timer thread outlives whatever one entry does.
            }
        }
    }
}

}  // namespace Util
}  // namespace Poco
