#include "sfw/arrayproto/TimerObj.h"

#include <Poco/Clock.h>

namespace Wexa {
namespace Zrb {

// One arming: it knows its number, and the timer notifies only for the
// arming that is current.
class TimerObj::ArmingTask : public Poco::Util::TimerTask {
public:
    ArmingTask(TimerObj& owner, uint64_t arming) : m_owner(owner), m_arming(arming) {}
    void run() override { m_owner.onTimer(m_arming); }

private:
    TimerObj& m_owner;
    uint64_t m_arming;
};

TimerObj::TimerObj(ITimerNotifier* notifier, long delay) : _notifier(notifier), _delay(delay) {}

TimerObj::~TimerObj()
{
    Poco::Mutex::ScopedLock lock(_mutex);
    _running = false;
    ++_arming;
    if (!pTimerTask.isNull()) {
        pTimerTask->cancel();
    }
}

void TimerObj::retrigger(Poco::Dynamic::Var userInfo)
{
    Poco::Mutex::ScopedLock lock(_mutex);
    setUserInfo(userInfo);
    if (!pTimerTask.isNull()) {
        pTimerTask->cancel();
    }
    pTimerTask = new ArmingTask(*this, ++_arming);
    Poco::Clock due;
    due += static_cast<Poco::Clock::ClockDiff>(_delay) * 1000;
    _timer.schedule(pTimerTask, due);
    setRunning(true);
}

void TimerObj::stop()
{
    Poco::Mutex::ScopedLock lock(_mutex);
    if (!_running) {
        return;
    }
    setRunning(false);
    ++_arming;
    if (!pTimerTask.isNull()) {
        pTimerTask->cancel();
        pTimerTask = nullptr;
    }
}

bool TimerObj::isRunning()
{
    Poco::Mutex::ScopedLock lock(_mutex);
    return _running;
}

void TimerObj::setRunning(bool running)
{
    Poco::Mutex::ScopedLock lock(_mutex);
    _running = running;
}

void TimerObj::setUserInfo(Poco::Dynamic::Var userInfo)
{
    Poco::Mutex::ScopedLock lock(_mutex);
    _userInfo = userInfo;
}

Poco::Dynamic::Var TimerObj::getUserInfo()
{
    Poco::Mutex::ScopedLock lock(_mutex);
    return _userInfo;
}

void TimerObj::onTimer(uint64_t arming)
{
    Poco::Mutex::ScopedLock lock(_mutex);
    if (!_running || arming != _arming) {
        return;
    }
    _running = false;
    if (_notifier == nullptr) {
        return;
    }
    _notifying = true;
    _notifyingThread = Poco::Thread::currentTid();
    try {
        _notifier->timerFired(this);
    } catch (...) {
        _notifying = false;
        throw;
    }
    _notifying = false;
}

bool TimerObj::isNotifyingOnThisThread()
{
    Poco::Mutex::ScopedLock lock(_mutex);
    return _notifying && _notifyingThread == Poco::Thread::currentTid();
}

}  // namespace Zrb
}  // namespace Wexa
