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
//
// What will never run leaves the queue early: the entries a cancel drops
// at once, and the entries of tasks cancelled on their own
// (TimerTask::cancel) whenever the queue has grown to twice what it held
// after the last such sweep (at least 64), so schedule/cancel loops with
// long delays keep it near the number of tasks that can still run. A
// dropped task's last reference goes outside the timer's lock.

#include <Poco/Clock.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/TimerTask.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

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

protected:
    void run() override;

private:
    struct Entry {
        TimerTask::Ptr task;
        uint64_t number;
        long interval;
        bool fixedRate;
        Poco::Clock due;
    };
    using Queue = std::multimap<Poco::Clock, Entry>;

    void start();
    void enqueueTask(TimerTask::Ptr task, Poco::Clock due, long interval, bool fixedRate);
    bool droppedLocked(const Entry& entry) const;
    // Moves what will never run out of the queue into `out`, to be let go
    // after the lock.
    void sweepLocked(std::vector<Entry>& out);
    // The cancels asked so far are in effect once no task runs.
    void settleCancelsLocked();

    std::mutex _mutex;
    // The timer thread waits on it for the earliest entry's due time, or
    // until a schedule, a cancel or the stop changes what it waits for.
    std::condition_variable _wake;
    // Callers of cancel() wait on it for their cancel to take effect.
    std::condition_variable _cancelled;
    static constexpr std::size_t kMinSweep = 64;
    Queue _queue;
    std::size_t _sweepAbove = kMinSweep;  // the queue length that starts the next sweep
    // Schedules are numbered; a cancel drops the ones numbered before it
    // (`_dropBefore`), and has taken effect (`_cancelledBefore`) once no
    // task so numbered runs any more.
    uint64_t _scheduled = 0;
    uint64_t _dropBefore = 0;
    uint64_t _cancelledBefore = 0;
    bool _running = false;  // the timer thread is inside a task
    bool _stopping = false;
    // Last: its thread reads every member above.
    Poco::Thread _thread;
};

}  // namespace Util
}  // namespace Poco

#endif
