#include "sfw/util/Message/DataMessageWorker.h"

#include "LogLine.h"
#include "sfw/util/DebugUtils.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Util {

namespace {

const char* const kRunName = "virtual void Wexa::Util::DataMessageWorker::run()";
const char* const kRunContext = "Wexa::Util::DataMessageWorker::run";

template <class F>
void guarded(F&& f)
{
    try {
        f();
    } catch (const Poco::Exception& e) {
        sfw_util::logLine(Poco::Message::PRIO_ERROR, __FILE__, __LINE__, std::string(kRunName) + ": " + e.displayText());
    } catch (...) {
        sfw_util::logLine(Poco::Message::PRIO_ERROR, __FILE__, __LINE__, std::string(kRunName) + ": unknown exception!");
    }
}

}  // namespace

DataMessageWorker::DataMessageWorker(Poco::PriorityNotificationQueue& queue)
    : _queue(queue), m_queueOpen(false), m_taking(false), m_queueSize(queue.size()), m_observer(nullptr)
{
}

void DataMessageWorker::openQueue()
{
    Poco::Mutex::ScopedLock lock(m_closeMutex);
    m_queueOpen = true;
}

void DataMessageWorker::closeQueue()
{
    {
        Poco::Mutex::ScopedLock lock(m_closeMutex);
        m_queueOpen = false;
    }
    m_ended.notify_all();
    _queue.wakeUpAll();  // a waiting worker sees the closed, empty queue at once
}

bool DataMessageWorker::isRunning()
{
    Poco::Mutex::ScopedLock lock(m_closeMutex);
    return m_queueOpen || m_taking || !_queue.empty();
}

bool DataMessageWorker::waitUntilEnded(std::chrono::milliseconds limit)
{
    std::unique_lock<Poco::Mutex> lock(m_closeMutex);
    // Each message the worker lets go, and the close, wake it; a worker that
    // is not started never ends, and the limit ends the wait.
    return m_ended.wait_for(lock, limit, [this] { return !m_queueOpen && !m_taking && _queue.empty(); });
}

int DataMessageWorker::getQueueSize() const
{
    return m_queueSize.load();
}

DataMessageWorker::Enqueued DataMessageWorker::enqueue(DataMessageBase* message, MESSAGE_PRIO priority,
                                                     std::size_t maxQueued)
{
    int size = 0;
    {
        Poco::Mutex::ScopedLock lock(m_closeMutex);
        if (!m_queueOpen || message == nullptr) {
            return Enqueued::closed;
        }
        if (maxQueued != 0 && static_cast<std::size_t>(_queue.size()) >= maxQueued) {
            return Enqueued::full;
        }
        // The queue adopts the producer's reference.
        _queue.enqueueNotification(Poco::Notification::Ptr(message), static_cast<int>(priority));
        size = _queue.size();
        m_queueSize.store(size);
    }
    if (size % 10 == 9) {
        sfw_util::logLine(Poco::Message::PRIO_INFORMATION, __FILE__, __LINE__,
                          "enqueueDataMessage: Message queue size increased to: " + std::to_string(size));
    }
    return Enqueued::queued;
}

void DataMessageWorker::dropQueuedHere()
{
    for (Poco::Notification::Ptr message(_queue.dequeueNotification()); !message.isNull();
         message = _queue.dequeueNotification()) {
        handle(message.get());
    }
    m_queueSize.store(_queue.size());
}

void DataMessageWorker::setDrainObserver(IQueueDrainObserver* observer)
{
    Poco::Mutex::ScopedLock lock(m_observerMutex);
    m_observer = observer;
}

void DataMessageWorker::handle(Poco::Notification* notification)
{
    auto* message = dynamic_cast<DataMessageBase*>(notification);
    if (message == nullptr) {
        return;
    }
    bool open = false;
    {
        Poco::Mutex::ScopedLock lock(m_closeMutex);
        open = m_queueOpen;
    }
    if (open) {
        guarded([&] { message->processData(); });
    }
    guarded([&] { message->destroyData(); });
}

void DataMessageWorker::reportDrained()
{
    const int size = _queue.size();
    m_queueSize.store(size);
    Poco::Mutex::ScopedLock lock(m_observerMutex);
    if (m_observer != nullptr) {
        guarded([&] { m_observer->queueSizeDecreased(size); });
    }
}

void DataMessageWorker::run()
{
    DebugUtils::setThreadName("DataMsgWork", kRunContext);
    for (;;) {
        {
            Poco::Mutex::ScopedLock lock(m_closeMutex);
            if (!m_queueOpen && _queue.empty()) {
                break;
            }
            m_taking = true;
        }
        // A close wakes this wait; one that came just before it is seen at
        // the latest when the 100 ms are out.
        Poco::Notification::Ptr message(_queue.waitDequeueNotification(100));
        if (!message.isNull()) {
            handle(message.get());
            reportDrained();
            // Released while the worker still counts as running: the last
            // reference's destructor may touch what its producer owns.
            message = nullptr;
            const int size = _queue.size();
            if (size % 10 == 9) {
                sfw_util::logLine(Poco::Message::PRIO_INFORMATION, __FILE__, __LINE__,
                                  std::string(kRunName) + ": Message queue size decreased to: " + std::to_string(size));
            }
        }
        {
            Poco::Mutex::ScopedLock lock(m_closeMutex);
            m_taking = false;
        }
        m_ended.notify_all();
    }
    DebugUtils::setThreadName("Suspended", kRunContext);
}

}  // namespace Util
}  // namespace Wexa
