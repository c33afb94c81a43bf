#ifndef SFW_UTIL_TIME_THREADSAFETIMER_H
#define SFW_UTIL_TIME_THREADSAFETIMER_H

// One Poco::Timer whose start, stop, re-arm and expiry all run under a mutex
// that the owner supplies; the expiry reaches the subscribers as an event
// with a payload of the owner's choosing, on the timer's thread and with the
// owner's mutex held. It fires once per start() or restart(); restart() arms
// the last start interval again from now, with the delegates and payload kept.
//
// stop() and reset() never wait for an expiry while holding the owner's
// mutex: an expiry that is waiting for the mutex gives up as soon as it
// sees it was stopped, so no expiry reaches the subscribers after stop() or
// reset() returned. Both may be called from the expiry itself.
// The timer must not be destroyed from its own expiry.

#include <Poco/AbstractDelegate.h>
#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>
#include <Poco/Timer.h>

#include <atomic>
#include <cstdint>

namespace Wexa {
namespace Util {

class ThreadsafeTimer {
public:
    class TimerEventPayload {
    public:
        virtual ~TimerEventPayload() = default;
        Poco::Timer* timer = nullptr;
    };

    class InvocationFunctor {
    public:
        InvocationFunctor(Poco::Mutex& mutex, Poco::BasicEvent<TimerEventPayload>& timerExpiredEvent);

        bool hasData() const;
        void setData(Poco::SharedPtr<TimerEventPayload> thisPayload, bool force);
        void clearData();
        void operator()(Poco::Timer& timer);

        // Bumped by every start, stop and reset; an expiry armed under an
        // older value is stale.
        std::atomic<uint64_t> generation{0};
        uint64_t armedGeneration = 0;

    private:
        Poco::Mutex& mutex;
        Poco::BasicEvent<TimerEventPayload>& timerExpiredEvent;
        Poco::SharedPtr<TimerEventPayload> payload;
    };

    explicit ThreadsafeTimer(Poco::Mutex& mutex);
    ~ThreadsafeTimer();

    ThreadsafeTimer(const ThreadsafeTimer&) = delete;
    ThreadsafeTimer& operator=(const ThreadsafeTimer&) = delete;

    void start(long startInterval, Poco::AbstractDelegate<TimerEventPayload>& delegate,
               Poco::SharedPtr<TimerEventPayload> data);
    void restart();
    void stop();
    void reset();
    void setData(Poco::SharedPtr<TimerEventPayload> data);
    void replaceData(Poco::SharedPtr<TimerEventPayload> data);

private:
    bool onExpiryThread() const;
    void halt();
    void arm();

    long m_startInterval;
    Poco::Mutex& m_mutex;
    Poco::Timer m_timer;
    Poco::BasicEvent<TimerEventPayload> m_timerExpiredEvent;
    InvocationFunctor m_functor;
    Poco::TimerCallback<InvocationFunctor> m_callback;
    bool m_timerThreadStarted;
};

}  // namespace Util
}  // namespace Wexa

#endif
