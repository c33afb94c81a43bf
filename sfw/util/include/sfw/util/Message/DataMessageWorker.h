#ifndef SFW_UTIL_MESSAGE_DATAMESSAGEWORKER_H
#define SFW_UTIL_MESSAGE_DATAMESSAGEWORKER_H

#include "sfw/util/IUncopyable.h"
#include "sfw/util/Message/DataMessageBase.h"

#include <Poco/Mutex.h>
#include <Poco/PriorityNotificationQueue.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>

namespace Wexa {
namespace Util {

// Told by the worker, on its own thread, how full the queue is after it took
// a message, so that a fill level raised by producers falls while the queue
// drains even when nothing new is queued.
class IQueueDrainObserver {
public:
    virtual ~IQueueDrainObserver() = default;
    virtual void queueSizeDecreased(int size) = 0;
};

// The consumer of one priority queue. Closing drains: every message still
// queued gets destroyData() but not processData(), and run() returns once
// the queue is closed and empty.
class DataMessageWorker : public IUncopyable, public Poco::Runnable {
public:
    enum class Enqueued { queued, full, closed };

    explicit DataMessageWorker(Poco::PriorityNotificationQueue& queue);

    void openQueue();
    void closeQueue();
    // True while the queue is open, holds messages, or the worker is taking
    // or handling one: false means no message of this queue runs any more.
    bool isRunning();
    // Waits until isRunning() is false, at most `limit`; false when the
    // limit passed first. For after closeQueue(), off the worker's thread.
    bool waitUntilEnded(std::chrono::milliseconds limit);
    int getQueueSize() const;

    // Queues the message and takes its reference while open and, when
    // `maxQueued` is not 0, while fewer than that many wait; otherwise the
    // message stays with the caller.
    Enqueued enqueue(DataMessageBase* message, MESSAGE_PRIO priority, std::size_t maxQueued);
    bool enqueueDataMessage(DataMessageBase* message, MESSAGE_PRIO priority)
    {
        return enqueue(message, priority, 0) == Enqueued::queued;
    }

    // On the worker's own thread once the queue is closed: destroys what is
    // still queued now rather than after the caller has returned.
    void dropQueuedHere();

    void setDrainObserver(IQueueDrainObserver* observer);

    void run() override;

private:
    void handle(Poco::Notification* notification);
    void reportDrained();

    Poco::PriorityNotificationQueue& _queue;
    bool m_queueOpen;
    // The worker is between taking a message and the end of its handling
    // (m_closeMutex): set before it dequeues, so that no moment shows the
    // queue closed and empty while a message it took is still to run.
    bool m_taking;
    Poco::Mutex m_closeMutex;
    std::condition_variable_any m_ended;  // with m_closeMutex: the worker let a message go, or the queue closed
    std::atomic<int> m_queueSize;
    Poco::Mutex m_observerMutex;
    IQueueDrainObserver* m_observer;
};

}  // namespace Util
}  // namespace Wexa

#endif
