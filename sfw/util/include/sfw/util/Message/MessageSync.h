#ifndef SFW_UTIL_MESSAGE_MESSAGESYNC_H
#define SFW_UTIL_MESSAGE_MESSAGESYNC_H

// A prioritised worker queue with its own Poco thread, fill-level logging and
// an overload flag. Producers on any thread enqueue; processData() and
// destroyData() run only on the worker, one message at a time.
//
// The overload flag rises when an enqueue sees the size at the upper
// threshold and falls when the size is at or below the lower threshold,
// whether an enqueue or the draining worker sees it. Upper/Lower events run
// on a thread that saw a change, never under the queue's locks, one thread at
// a time: they alternate and the last one told is the flag's state.
//
// The queue has no length bound of its own: each producer bounds what it
// puts there, by its nature (one waiting message per key, per waiting
// caller) or by asking for a bound when it queues (`maxQueued`), which is
// then refused as `full` and stays with it.
//
// The destructor stops the queue and waits for the worker to drain it;
// destroyed on its own worker (from inside a message) it cannot wait for
// itself: it destroys what is still queued there and then (while what the
// messages use still stands, the owner being on its way out), and the
// worker ends alone after the message in hand, keeping what it uses alive.
// That message's destroyData() runs after the owner is gone.
//
// A Handle names the queue without keeping it: a producer that may outlive
// the queue's owner (a timer of an object the owner does not own) queues
// through it, and is refused once the queue is stopped or gone.

#include "sfw/util/IUncopyable.h"
#include "sfw/util/Message/DataMessageBase.h"
#include "sfw/util/Message/DataMessageWorker.h"

#include <Poco/BasicEvent.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/Thread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Wexa {
namespace Util {

class MessageSync : public IUncopyable, private IQueueDrainObserver {
public:
    enum EQueueSizeState : uint32_t { LOWER_MAX_THRESHOLD = 0, OVER_MAX_THRESHOLD = 1 };

private:
    struct Core;

public:
    class Handle {
    public:
        Handle() = default;
        // Queues while the queue lives and is open; false otherwise (the
        // message then stays with the caller), also for an empty handle.
        // The fill level is looked at by the queue's own enqueues and by
        // its drain, not here.
        bool enqueueDataMessage(DataMessageBase* message, MESSAGE_PRIO priority) const;
        bool empty() const;
        bool sameQueue(const Handle& other) const;

    private:
        friend class MessageSync;
        explicit Handle(std::weak_ptr<Core> core) : m_core(std::move(core)) {}
        std::weak_ptr<Core> m_core;
    };

    Poco::BasicEvent<void> UpperQueueSizeReached;
    Poco::BasicEvent<void> LowerQueueSizeReached;

    MessageSync();
    ~MessageSync() override;

    using Enqueued = DataMessageWorker::Enqueued;

    void start();
    // Closes the queue and wakes the worker; does not wait for it.
    void stop();
    // False once the queue is closed and no message of it runs or waits any
    // more (the worker thread itself may still be on its way out).
    bool isRunning();
    // After stop(): waits at most `limit` until isRunning() is false; false
    // when the limit passed first, and at once on the worker's own thread.
    bool waitUntilEnded(std::chrono::milliseconds limit);
    bool enqueueDataMessage(DataMessageBase* message, MESSAGE_PRIO priority);
    // Also refused (`full`) while `maxQueued` messages (of any producer)
    // wait, when it is not 0.
    Enqueued enqueueDataMessage(DataMessageBase* message, MESSAGE_PRIO priority, std::size_t maxQueued);
    // The worker thread's native id; the not-started value (0) before start().
    Poco::Thread::TID getWorkerTID() const;
    Handle handle() const;
    // The queue whose worker is the calling thread; empty on any other thread.
    static Handle currentWorker();

    void setUpperQueueSizeThreshold(int value);
    void setLowerQueueSizeThreshold(int value);
    void setFillLevelStepsize(int value);
    bool isCriticalQueueSizeReached() const;

private:
    static thread_local Core* t_currentCore;  // the core whose loop runs on this thread

    void checkQueueSize();
    void doQueueSizeLog(int size, std::string& logText, Poco::Message::Priority& logPriority);
    void queueSizeDecreased(int size) override;
    void announceFlag();

    std::shared_ptr<Core> m_core;
    Poco::FastMutex m_stateMutex;
    EQueueSizeState m_eQueueSizeState;
    int m_upperQueueSizeThreshold;
    int m_lowerQueueSizeThreshold;
    int m_fillLevelStepsize;
    int m_lastGradedFillSize;
    std::atomic<bool> m_criticalQueueSizeReached;
    bool m_announcedCritical;  // the flag's state the subscribers were last told (m_stateMutex)
    bool m_announcing;         // a thread is telling the subscribers (m_stateMutex)
};

}  // namespace Util
}  // namespace Wexa

#endif
