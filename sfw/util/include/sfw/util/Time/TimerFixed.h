#ifndef SFW_UTIL_TIME_TIMERFIXED_H
#define SFW_UTIL_TIME_TIMERFIXED_H

// The framework's task timer, with the interface of Poco's Util timer: one
// thread runs TimerTask objects once, at a fixed delay or at a fixed rate.
// Due times are on the monotonic clock; a wall-clock time is turned into one
// when the task is scheduled.
//
// cancel() drops the tasks scheduled before it and waits a bounded time for
// that to take effect; it answers whether it has (false when the limit
// passed first, behind a long task, or when it did not wait). A task
// scheduled after a cancel has returned is never dropped by it, even when
// the cancel takes effect late. Cancels at the same time each return once
// their tasks are dropped, whichever of them did it. Called from a task,
// cancel() does not wait: it takes effect once that task returns. The timer
// must not be destroyed from one of its own tasks.

#include <Poco/Clock.h>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/TimedNotificationQueue.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/TimerTask.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Poco {
namespace Util {

class TimerFixed : protected Poco::Runnable {
public:
    TimerFixed();
    explicit TimerFixed(Poco::Thread::Priority priority);
    ~TimerFixed() override;

    TimerFixed(const TimerFixed&) = delete;
    TimerFixed& operator=(const TimerFixed&) = delete;

    bool cancel(long maxWaitTimeMs = 0);

    void schedule(TimerTask::Ptr task, Poco::Timestamp time);
    void schedule(TimerTask::Ptr task, Poco::Clock clock);
    void schedule(TimerTask::Ptr task, Poco::Timestamp time, long interval);
    void schedule(TimerTask::Ptr task, Poco::Clock clock, long interval);
    void schedule(TimerTask::Ptr task, long delay, long interval);
    void scheduleAtFixedRate(TimerTask::Ptr task, Poco::Timestamp time, long interval);
    void scheduleAtFixedRate(TimerTask::Ptr task, Poco::Clock clock, long interval);
    void scheduleAtFixedRate(TimerTask::Ptr task, long delay, long interval);

    // Used by the timer's own notifications.
    struct Shared;

protected:
    void run() override;

private:
    void start();
    void enqueueTask(TimerTask::Ptr task, Poco::Clock due, long interval, bool fixedRate);

    Poco::TimedNotificationQueue _queue;
    Poco::Thread _thread;
    Poco::Event _stop;
    // Schedules are numbered; a cancel drops the ones numbered before it.
    Poco::FastMutex _scheduleMutex;
    uint64_t _scheduled;
    std::atomic<uint64_t> _cancelledBefore;
    // Wakes the callers of cancel() once the cancelled mark moved.
    std::mutex _cancelMutex;
    std::condition_variable _cancelled;
};

}  // namespace Util
}  // namespace Poco

#endif
