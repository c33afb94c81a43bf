#ifndef SFW_UTIL_MESSAGE_DATAMESSAGEWORKER_H
#define SFW_UTIL_MESSAGE_DATAMESSAGEWORKER_H

#include "sfw/util/IUncopyable.h"
#include "sfw/util/Message/DataMessageBase.h"

#include <Poco/Mutex.h>
#include <Poco/PriorityNotificationQueue.h>
#include <Poco/Runnable.h>

#include <atomic>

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
    explicit DataMessageWorker(Poco::PriorityNotificationQueue& queue);

    void openQueue();
    void closeQueue();
    bool isRunning();
    int getQueueSize() const;

    // Queues the message and takes its reference while open; false while
    // closed, the message then stays with the caller.
    bool enqueueDataMessage(DataMessageBase* message, MESSAGE_PRIO priority);

    void setDrainObserver(IQueueDrainObserver* observer);

    void run() override;

private:
    void handle(Poco::Notification* notification);
    void reportDrained();

    Poco::PriorityNotificationQueue& _queue;
    bool m_queueOpen;
    Poco::Mutex m_closeMutex;
    std::atomic<int> m_queueSize;
    Poco::Mutex m_observerMutex;
    IQueueDrainObserver* m_observer;
};

}  // namespace Util
}  // namespace Wexa

#endif
