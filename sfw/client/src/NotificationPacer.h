#pragma once

// Paces the notifications of each subscription (by its event): the first
// one after a quiet update limit is handed on at once, later ones within the
// limit wait, and each newer one replaces the waiting one. So a subscription
// holds at most one notification here and one flush in the application's
// queue, whatever a service sends, and the newest notification always gets
// through, at the latest one update limit after it arrived.
//
// Threads: offer() on the websocket request handler's thread, take() on the
// application's worker, the deferred flushes on the pacer's own thread
// (started with the first deferral). The flush call is made without the
// pacer's lock held; it only queues a message that later calls take().

#include <Poco/JSON/Object.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace Wexa::Client {

class NotificationPacer {
public:
    using Clock = std::chrono::steady_clock;
    // Queues a flush of `event`; false when the queue refused it.
    using Flush = std::function<bool(const std::string& event)>;

    NotificationPacer(std::chrono::milliseconds limit, Flush flush);
    ~NotificationPacer();
    NotificationPacer(const NotificationPacer&) = delete;
    NotificationPacer& operator=(const NotificationPacer&) = delete;

    void offer(const std::string& event, const Poco::JSON::Object::Ptr& notification);
    // The newest notification of `event`, taken; null when none waits.
    Poco::JSON::Object::Ptr take(const std::string& event);
    // Ends the pacer's thread; later deferrals are dropped.
    void stop();

private:
    struct Slot {
        Poco::JSON::Object::Ptr newest;
        Clock::time_point lastFlush{};
        bool flushQueued = false;
        bool deferred = false;
    };

    // Slots beyond this many make a new event sweep the quiet ones first, so
    // events that come and go leave nothing behind.
    static constexpr std::size_t sweepAbove = 256;

    void run();
    void forgetQuiet(Clock::time_point now);
    void flushOrForget(const std::string& event);

    const std::chrono::milliseconds m_limit;
    const Flush m_flush;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Slot> m_slots;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace Wexa::Client
