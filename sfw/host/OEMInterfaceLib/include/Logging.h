#pragma once

// The dispatcher's log worker. callLogMessage never calls the host on the
// caller's thread: it copies the text, its level and the host log functions
// of that moment into one message and queues it; one worker thread per
// dispatcher delivers the messages in queue order. A slow host log function
// so delays only later texts, never the framework thread that logged.
//
// The queue is bounded: while the host is slower than the producers, texts
// beyond the bound are dropped and counted, and the worker reports the count
// in one "dropped" line as soon as it has room to. A full queue never blocks
// the producer, so a host log function that logs again (on the worker) or a
// producer holding a lock cannot deadlock on it.

#include <atomic>
#include <cstddef>
#include <sstream>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>

#include "OEMDispatcherCallbackEntry.h"

namespace OEMInterface {

// One queued log text with the host log functions it goes to.
class OEMLogMsg : public Poco::Notification {
public:
    using Ptr = Poco::AutoPtr<OEMLogMsg>;

    OEMLogMsg(const char* msg, WeXa_LOG_Levels_t lvl, const CallbacksContainer_t& callbackEntries);
    ~OEMLogMsg() override;

    const std::string& getMessage() const { return m_logMsg; }
    WeXa_LOG_Levels_t getLevel() const { return m_lvl; }
    const CallbacksContainer_t& getCbContainer() const { return m_callbackEntries; }

private:
    std::string m_logMsg;
    WeXa_LOG_Levels_t m_lvl;
    CallbacksContainer_t m_callbackEntries;
};

class OEMLogMessageHandler : public Poco::Runnable {
public:
    // Texts waiting for the worker beyond which new ones are dropped.
    static constexpr std::size_t defaultQueueLimit = 4096;

    explicit OEMLogMessageHandler(std::size_t queueLimit = defaultQueueLimit);
    ~OEMLogMessageHandler() override;
    OEMLogMessageHandler(const OEMLogMessageHandler&) = delete;
    OEMLogMessageHandler& operator=(const OEMLogMessageHandler&) = delete;

    // Admits texts from now on. Called before the worker thread starts, so
    // that a shutdown() can never come before it and be undone.
    void open();
    void run() override;
    // Refuses new texts, discards the queued ones and ends run() after the
    // text being delivered, if any.
    void shutdown();
    // False when the text was not queued: the worker is not running or the
    // queue is full (then it is counted as dropped).
    bool enqueueMessage(const Poco::AutoPtr<OEMLogMsg>& msg);
    void processMessage(const OEMLogMsg& msg) const;

    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    std::size_t droppedCount() const { return m_dropped.load(std::memory_order_relaxed); }

    // Calls each function of `callbacks` in order with its context, instance
    // id 0, the level, a fixed "%s" format and the text as its argument, so
    // the host prints the text unchanged whatever it contains.
    static void sendMessage(WeXa_LOG_Levels_t logLevel, const std::string& message,
                            const CallbacksContainer_t& callbacks);

private:
    void reportDropped(const CallbacksContainer_t& callbacks);

    std::atomic<bool> m_running{false};
    Poco::NotificationQueue m_queue;
    const std::size_t m_queueLimit;
    std::atomic<std::size_t> m_pending{0};
    std::atomic<std::size_t> m_dropped{0};
    // Dropped texts not reported yet.
    std::atomic<std::size_t> m_unreported{0};
};

// The level word of this library's own lines: "Trace", "Debug", "Info",
// "Warning", "Error" or "Fatal" for the host levels.
const char* levelWord(WeXa_LOG_Levels_t level);

// Builds one line of this library and hands it, with its level, to the
// owner's callLogMessage when it goes out of scope: the level word, ": ",
// what was streamed, and a line feed. It filters nothing; the host decides.
template <typename T>
class Scoped_logger {
public:
    Scoped_logger(WeXa_LOG_Levels_t prio, T* dispatcher) : m_priority(prio), m_caller(dispatcher)
    {
        m_ss << levelWord(prio) << ": ";
    }
    ~Scoped_logger()
    {
        try {
            m_ss << '\n';
            m_caller->callLogMessage(m_priority, m_ss.str().c_str());
        } catch (...) {
            // A line that cannot be built is lost; the caller goes on.
        }
    }
    Scoped_logger(const Scoped_logger&) = delete;
    Scoped_logger& operator=(const Scoped_logger&) = delete;

    std::stringstream& stream() { return m_ss; }

private:
    std::stringstream m_ss;
    WeXa_LOG_Levels_t m_priority;
    T* m_caller;
};

} // namespace OEMInterface
