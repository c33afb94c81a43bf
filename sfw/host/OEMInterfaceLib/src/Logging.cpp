#include "Logging.h"

#include <string>

namespace OEMInterface {
namespace {

// Wakes the worker for good: it leaves run() when it dequeues this. A
// notification in the queue cannot be missed the way a wake-up of a thread
// that is not waiting yet can.
class StopNotification : public Poco::Notification {};

} // namespace

OEMLogMsg::OEMLogMsg(const char* msg, WeXa_LOG_Levels_t lvl, const CallbacksContainer_t& callbackEntries)
    : m_logMsg(msg), m_lvl(lvl), m_callbackEntries(callbackEntries)
{
}

OEMLogMsg::~OEMLogMsg() = default;

const char* levelWord(WeXa_LOG_Levels_t level)
{
    if (level >= WeXa_Log_Level_Fatal) {
        return "Fatal";
    }
    if (level >= WeXa_Log_Level_Error) {
        return "Error";
    }
    if (level >= WeXa_Log_Level_Warning) {
        return "Warning";
    }
    if (level >= WeXa_Log_Level_Info) {
        return "Info";
    }
    if (level >= WeXa_Log_Level_Debug) {
        return "Debug";
    }
    return "Trace";
}

OEMLogMessageHandler::OEMLogMessageHandler(std::size_t queueLimit) : m_queueLimit(queueLimit == 0 ? 1 : queueLimit) {}

OEMLogMessageHandler::~OEMLogMessageHandler()
{
    if (m_running.load()) {
        shutdown();
    }
}

void OEMLogMessageHandler::open()
{
    m_running.store(true, std::memory_order_release);
}

void OEMLogMessageHandler::shutdown()
{
    m_running.store(false, std::memory_order_release);
    m_queue.clear();
    m_queue.enqueueUrgentNotification(new StopNotification);
}

bool OEMLogMessageHandler::enqueueMessage(const Poco::AutoPtr<OEMLogMsg>& msg)
{
    if (!m_running.load(std::memory_order_acquire) || msg.isNull()) {
        return false;
    }
    if (m_pending.fetch_add(1, std::memory_order_acq_rel) >= m_queueLimit) {
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        m_unreported.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    m_queue.enqueueNotification(msg);
    return true;
}

void OEMLogMessageHandler::run()
{
    for (;;) {
        // Ends with the next text, or with the StopNotification of shutdown().
        Poco::AutoPtr<Poco::Notification> notification(m_queue.waitDequeueNotification());
        if (notification.isNull() || dynamic_cast<StopNotification*>(notification.get()) != nullptr) {
            break;
        }
        auto* msg = dynamic_cast<OEMLogMsg*>(notification.get());
        if (msg == nullptr) {
            continue;
        }
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
        if (!m_running.load(std::memory_order_acquire)) {
            break;
        }
        // Nothing may end the worker: a text that fails is lost, the next
        // one is delivered.
        try {
            processMessage(*msg);
            if (m_unreported.load(std::memory_order_acquire) != 0) {
                reportDropped(msg->getCbContainer());
            }
        } catch (...) {
        }
    }
}

void OEMLogMessageHandler::processMessage(const OEMLogMsg& msg) const
{
    sendMessage(msg.getLevel(), msg.getMessage(), msg.getCbContainer());
}

void OEMLogMessageHandler::reportDropped(const CallbacksContainer_t& callbacks)
{
    const std::size_t count = m_unreported.exchange(0, std::memory_order_acq_rel);
    if (count == 0) {
        return;
    }
    sendMessage(WeXa_Log_Level_Error,
                "Error: " + std::to_string(count) + " log texts dropped, the log queue was full.\n", callbacks);
}

void OEMLogMessageHandler::sendMessage(WeXa_LOG_Levels_t logLevel, const std::string& message,
                                       const CallbacksContainer_t& callbacks)
{
    for (const auto& entry : callbacks) {
        auto fn = entry.getCallbackTyped<OEM_LOG_Message_Callback>();
        if (fn != nullptr) {
            fn(entry.context, 0, logLevel, "%s", message.c_str());
        }
    }
}

} // namespace OEMInterface
