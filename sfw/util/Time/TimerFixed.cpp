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

namespace {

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

void runTask(TimerTask& task)
{
    TaskNotification::stampExecution(task);
    try {
        task.run();
    } catch (const Poco::Exception& e) {
        Poco::ErrorHandler::handle(e);
    } catch (const std::exception& e) {
        Poco::ErrorHandler::handle(e);
    } catch (...) {
        Poco::ErrorHandler::handle();
    }
}

}  // namespace

TimerFixed::TimerFixed()
{
    start();
}

TimerFixed::TimerFixed(Poco::Thread::Priority priority)
{
    _thread.setPriority(priority);
    start();
}

TimerFixed::~TimerFixed()
{
    try {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        // Ahead of every task: the join waits only for a task that runs now
        // (which must not wait for this thread).
        _thread.join();
    } catch (...) {
    }
}

void TimerFixed::start()
{
    _thread.start(*this);
}

bool TimerFixed::droppedLocked(const Entry& entry) const
{
    return entry.number < _dropBefore || entry.task->isCancelled();
}

void TimerFixed::sweepLocked(std::vector<Entry>& out)
{
    for (auto it = _queue.begin(); it != _queue.end();) {
        if (droppedLocked(it->second)) {
            out.push_back(std::move(it->second));
            it = _queue.erase(it);
        } else {
            ++it;
        }
    }
    _sweepAbove = std::max(kMinSweep, 2 * _queue.size());
}

void TimerFixed::settleCancelsLocked()
{
    if (!_running && _cancelledBefore < _dropBefore) {
        _cancelledBefore = _dropBefore;
        _cancelled.notify_all();
    }
}

bool TimerFixed::cancel(long maxWaitTimeMs)
{
    uint64_t before = 0;
    {
        std::vector<Entry> dropped;  // let go after the lock
        std::lock_guard<std::mutex> lock(_mutex);
        before = _scheduled;
        _dropBefore = std::max(_dropBefore, before);
        sweepLocked(dropped);
        settleCancelsLocked();
    }
    _wake.notify_all();
    std::unique_lock<std::mutex> lock(_mutex);
    const auto done = [&] { return _cancelledBefore >= before; };
    if (maxWaitTimeMs <= 0 || Poco::Thread::current() == &_thread) {
        return done();
    }
    // Ends when the task that runs now returns, or at the caller's limit.
    return _cancelled.wait_for(lock, std::chrono::milliseconds(maxWaitTimeMs), done);
}

void TimerFixed::enqueueTask(TimerTask::Ptr task, Poco::Clock due, long interval, bool fixedRate)
{
    validate(task);
    std::vector<Entry> dropped;  // let go after the lock
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.emplace(due, Entry{task, _scheduled++, interval, fixedRate, due});
        if (_queue.size() > _sweepAbove) {
            sweepLocked(dropped);
        }
    }
    _wake.notify_all();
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
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        if (_stopping) {
            Queue left;
            left.swap(_queue);
            lock.unlock();
            return;  // the tasks left go outside the lock
        }
        if (_queue.empty()) {
            _wake.wait(lock);  // a schedule or the stop
            continue;
        }
        const Poco::Clock now;
        const auto first = _queue.begin();
        if (now < first->first) {
            // Until the earliest entry is due, or a schedule, cancel or stop.
            _wake.wait_for(lock, std::chrono::microseconds(first->first - now));
            continue;
        }
        Entry entry = std::move(first->second);
        _queue.erase(first);
        if (!droppedLocked(entry)) {
            _running = true;
            lock.unlock();
            try {
                runTask(*entry.task);
            } catch (...) {
                // The timer thread outlives whatever one task does.
            }
            lock.lock();
            _running = false;
            settleCancelsLocked();
            if (entry.interval > 0 && !droppedLocked(entry)) {
                const Poco::Clock ended;
                const auto interval = static_cast<Poco::Clock::ClockDiff>(entry.interval) * 1000;
                if (entry.fixedRate) {
                    entry.due += interval;
                    if (entry.due < ended) {
                        entry.due = ended;  // behind: run once right away, no burst of missed runs
                    }
                } else {
                    entry.due = ended;
                    entry.due += interval;
                }
                _queue.emplace(entry.due, std::move(entry));
                continue;
            }
        }
        lock.unlock();
        entry.task = nullptr;  // perhaps its last reference: outside the lock
        lock.lock();
    }
}

}  // namespace Util
}  // namespace Poco
