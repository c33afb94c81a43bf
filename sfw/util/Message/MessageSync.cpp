#include "sfw/util/Message/MessageSync.h"

#include "LogLine.h"

#include <Poco/PriorityNotificationQueue.h>

namespace Wexa {
namespace Util {

// What the worker thread uses. The running thread holds a reference of its
// own, so a MessageSync destroyed by one of its messages leaves the worker
// whatever it still needs.
struct MessageSync::Core : Poco::Runnable, std::enable_shared_from_this<MessageSync::Core> {
    Core() : m_worker(m_queue), m_workerThread("MessageSyncWorkerThread"), m_started(false) {}

    void run() override
    {
        // Held for the whole loop and dropped on the worker, so that a core
        // whose MessageSync is gone ends with its thread. Nothing of the core
        // is touched after `self` goes.
        std::shared_ptr<Core> self = std::move(m_self);
        t_currentCore = self.get();
        self->m_worker.run();
        t_currentCore = nullptr;
    }

    Poco::PriorityNotificationQueue m_queue;
    DataMessageWorker m_worker;
    Poco::Thread m_workerThread;
    std::shared_ptr<Core> m_self;
    bool m_started;  // touched only by the owner's thread
};

// Set only for the length of a worker's loop.
thread_local MessageSync::Core* MessageSync::t_currentCore = nullptr;

MessageSync::MessageSync()
    : m_core(std::make_shared<Core>()),
      m_eQueueSizeState(LOWER_MAX_THRESHOLD),
      m_upperQueueSizeThreshold(0),
      m_lowerQueueSizeThreshold(0),
      m_fillLevelStepsize(0),
      m_lastGradedFillSize(0),
      m_criticalQueueSizeReached(false),
      m_announcedCritical(false),
      m_announcing(false)
{
    m_core->m_worker.setDrainObserver(this);
}

MessageSync::~MessageSync()
{
    m_core->m_worker.setDrainObserver(nullptr);
    stop();
    Poco::Thread& thread = m_core->m_workerThread;
    if (m_core->m_started && thread.tid() == Poco::Thread::currentTid()) {
        // Inside one of its messages: the worker cannot be waited for, and
        // would destroy the rest only after the owner has gone on to free
        // what their destroyData() touches.
        m_core->m_worker.dropQueuedHere();
    } else if (m_core->m_started) {
        try {
            // Closed, the worker only drops what is queued: the join waits for
            // the message that runs now. Also when it has ended already: that
            // orders its last steps before ours.
            thread.join();
        } catch (...) {
        }
    }
}

void MessageSync::start()
{
    m_core->m_worker.openQueue();
    m_core->m_self = m_core;
    try {
        m_core->m_workerThread.start(*m_core);
    } catch (...) {
        m_core->m_self.reset();
        throw;
    }
    m_core->m_started = true;
}

void MessageSync::stop()
{
    m_core->m_worker.closeQueue();
}

bool MessageSync::isRunning()
{
    return m_core->m_worker.isRunning();
}

bool MessageSync::waitUntilEnded(std::chrono::milliseconds limit)
{
    if (t_currentCore == m_core.get()) {
        return false;  // it would wait for itself
    }
    return m_core->m_worker.waitUntilEnded(limit);
}

bool MessageSync::enqueueDataMessage(DataMessageBase* message, MESSAGE_PRIO priority)
{
    return enqueueDataMessage(message, priority, 0) == Enqueued::queued;
}

MessageSync::Enqueued MessageSync::enqueueDataMessage(DataMessageBase* message, MESSAGE_PRIO priority,
                                                      std::size_t maxQueued)
{
    const Enqueued enqueued = m_core->m_worker.enqueue(message, priority, maxQueued);
    if (enqueued == Enqueued::queued) {
        checkQueueSize();
    }
    return enqueued;
}

Poco::Thread::TID MessageSync::getWorkerTID() const
{
    return m_core->m_workerThread.tid();
}

MessageSync::Handle MessageSync::handle() const
{
    return Handle(m_core);
}

MessageSync::Handle MessageSync::currentWorker()
{
    // The loop's own reference keeps the core while this thread runs it.
    return t_currentCore == nullptr ? Handle() : Handle(t_currentCore->weak_from_this());
}

bool MessageSync::Handle::enqueueDataMessage(DataMessageBase* message, MESSAGE_PRIO priority) const
{
    const std::shared_ptr<Core> core = m_core.lock();
    return core && core->m_worker.enqueueDataMessage(message, priority);
}

bool MessageSync::Handle::empty() const
{
    return !m_core.owner_before(std::weak_ptr<Core>()) && !std::weak_ptr<Core>().owner_before(m_core);
}

bool MessageSync::Handle::sameQueue(const Handle& other) const
{
    // By owner: an expired handle still names its own queue, never a later
    // one at the same address.
    return !m_core.owner_before(other.m_core) && !other.m_core.owner_before(m_core);
}

void MessageSync::setUpperQueueSizeThreshold(int value)
{
    Poco::FastMutex::ScopedLock lock(m_stateMutex);
    m_upperQueueSizeThreshold = value;
}

void MessageSync::setLowerQueueSizeThreshold(int value)
{
    Poco::FastMutex::ScopedLock lock(m_stateMutex);
    m_lowerQueueSizeThreshold = value;
}

void MessageSync::setFillLevelStepsize(int value)
{
    Poco::FastMutex::ScopedLock lock(m_stateMutex);
    m_fillLevelStepsize = value;
}

bool MessageSync::isCriticalQueueSizeReached() const
{
    return m_criticalQueueSizeReached.load();
}

void MessageSync::checkQueueSize()
{
    const int size = m_core->m_worker.getQueueSize();
    std::string logText;
    Poco::Message::Priority logPriority = Poco::Message::PRIO_ERROR;
    bool changed = false;
    {
        Poco::FastMutex::ScopedLock lock(m_stateMutex);
        doQueueSizeLog(size, logText, logPriority);
        const bool critical = m_criticalQueueSizeReached.load();
        if (!critical) {
            if (m_upperQueueSizeThreshold >= 1 && size >= m_upperQueueSizeThreshold) {
                m_criticalQueueSizeReached.store(true);
                changed = true;
            }
        } else if (size <= m_lowerQueueSizeThreshold) {
            m_criticalQueueSizeReached.store(false);
            changed = true;
        }
    }
    if (!logText.empty()) {
        sfw_util::logLine(logPriority, __FILE__, __LINE__, logText);
    }
    if (changed) {
        announceFlag();
    }
}

// One thread at a time tells the subscribers, outside the state lock, and goes
// on until what it told is the flag's state. A change made meanwhile on another
// thread (a producer, or the worker draining) is left to it, so that rise and
// fall reach every subscriber alternately and the last one told is the flag's,
// and no thread waits for another's subscribers.
void MessageSync::announceFlag()
{
    {
        Poco::FastMutex::ScopedLock lock(m_stateMutex);
        if (m_announcing) {
            return;
        }
        m_announcing = true;
    }
    for (;;) {
        bool critical = false;
        {
            Poco::FastMutex::ScopedLock lock(m_stateMutex);
            critical = m_criticalQueueSizeReached.load();
            if (critical == m_announcedCritical) {
                m_announcing = false;
                return;
            }
            m_announcedCritical = critical;
        }
        try {
            if (critical) {
                UpperQueueSizeReached.notify(this);
            } else {
                LowerQueueSizeReached.notify(this);
            }
        } catch (...) {
            Poco::FastMutex::ScopedLock lock(m_stateMutex);
            m_announcing = false;
            throw;
        }
    }
}

void MessageSync::queueSizeDecreased(int size)
{
    bool cleared = false;
    {
        Poco::FastMutex::ScopedLock lock(m_stateMutex);
        if (m_criticalQueueSizeReached.load() && size <= m_lowerQueueSizeThreshold) {
            m_criticalQueueSizeReached.store(false);
            cleared = true;
        }
    }
    if (cleared) {
        announceFlag();
    }
}

void MessageSync::doQueueSizeLog(int size, std::string& logText, Poco::Message::Priority& logPriority)
{
    if (m_upperQueueSizeThreshold <= 0) {
        return;
    }
    const std::string overText =
        "doQueueSizeLog: Message queue size exceeds max upper threshold: " + std::to_string(m_upperQueueSizeThreshold);
    if (m_fillLevelStepsize <= 0) {
        if (size < m_upperQueueSizeThreshold) {
            m_eQueueSizeState = LOWER_MAX_THRESHOLD;
        } else if (m_eQueueSizeState == LOWER_MAX_THRESHOLD) {
            logText = overText;
            logPriority = Poco::Message::PRIO_ERROR;
            m_eQueueSizeState = OVER_MAX_THRESHOLD;
        }
        return;
    }
    const int graded = (size / m_fillLevelStepsize) * m_fillLevelStepsize;
    if (graded == m_lastGradedFillSize) {
        return;
    }
    if (graded >= m_upperQueueSizeThreshold) {
        if (m_eQueueSizeState == LOWER_MAX_THRESHOLD) {
            logText = overText;
            logPriority = Poco::Message::PRIO_ERROR;
            m_eQueueSizeState = OVER_MAX_THRESHOLD;
            m_lastGradedFillSize = graded;
        }
        return;
    }
    if (graded == 0 && m_lastGradedFillSize > 0) {
        m_lastGradedFillSize = 0;
    } else if (m_eQueueSizeState == OVER_MAX_THRESHOLD) {
        m_eQueueSizeState = LOWER_MAX_THRESHOLD;
    } else {
        logText = "doQueueSizeLog: Message queue size reaches graded fill level: " + std::to_string(graded);
        logPriority = Poco::Message::PRIO_WARNING;
        m_lastGradedFillSize = graded;
    }
}

}  // namespace Util
}  // namespace Wexa
