#ifndef SFW_ARRAYPROTO_TIMEROBJ_H
#define SFW_ARRAYPROTO_TIMEROBJ_H

// The one-shot timer that guards array requests: armed with a delay and a
// piece of user information, it calls its notifier once when the delay has
// run out, unless it was stopped or armed again first. Each arming is a task
// of its own, so a late cancel of an old arming never drops a newer one. The
// notifier runs on the timer's own thread with the timer's (recursive) lock
// held: it may call the timer's operations, must not wait for a thread that
// waits for this timer, and must not destroy the timer.

#include <Poco/Dynamic/Var.h>
#include <Poco/Mutex.h>
#include <Poco/Thread.h>
#include <Poco/SharedPtr.h>
#include <Poco/Util/TimerTask.h>

#include <sfw/util/Time/TimerFixed.h>

#include <cstdint>

namespace Wexa {
namespace Zrb {

class ITimer {
public:
    using Ptr = Poco::SharedPtr<ITimer>;

    virtual ~ITimer() = default;
    virtual void retrigger(Poco::Dynamic::Var userInfo) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    virtual void setUserInfo(Poco::Dynamic::Var userInfo) = 0;
    virtual Poco::Dynamic::Var getUserInfo() = 0;
    virtual Poco::Mutex& getMutex() = 0;
};

class ITimerNotifier {
public:
    virtual ~ITimerNotifier() = default;
    virtual void timerFired(ITimer* timer) = 0;
};

class TimerObj : public ITimer {
public:
    TimerObj(ITimerNotifier* notifier, long delay);
    // Drops a pending expiry and joins the timer's thread; never from inside
    // the notifier.
    ~TimerObj() override;
    TimerObj(const TimerObj&) = delete;
    TimerObj& operator=(const TimerObj&) = delete;

    // Expires `delay` milliseconds after the last call, once.
    void retrigger(Poco::Dynamic::Var userInfo) override;
    void stop() override;
    bool isRunning() override;
    void setRunning(bool running);
    void setUserInfo(Poco::Dynamic::Var userInfo) override;
    Poco::Dynamic::Var getUserInfo() override;
    Poco::Mutex& getMutex() override { return _mutex; }

    long getDelay() const { return _delay; }
    // True on the timer's own thread while it notifies: the one place where
    // the timer must not be destroyed.
    bool isNotifyingOnThisThread();
    ITimerNotifier* getNotifier() const { return _notifier; }

private:
    class ArmingTask;
    friend class ArmingTask;
    void onTimer(uint64_t arming);

    ITimerNotifier* _notifier;
    long _delay;
    bool _running = false;
    uint64_t _arming = 0;
    bool _notifying = false;
    Poco::Thread::TID _notifyingThread = 0;
    Poco::Dynamic::Var _userInfo;
    Poco::Util::TimerTask::Ptr pTimerTask;
    Poco::Mutex _mutex;
    // Last, so that it goes first: its thread is joined while the rest of
    // the timer still stands.
    Poco::Util::TimerFixed _timer;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
