#include "sfw/util/Time/ThreadsafeTimer.h"

#include "LogLine.h"

namespace Wexa {
namespace Util {

namespace {

// The timer whose expiry runs on this thread, if any.
thread_local const Poco::Timer* t_expiring = nullptr;

struct ExpiryMark {
    explicit ExpiryMark(const Poco::Timer& timer) : previous(t_expiring) { t_expiring = &timer; }
    ~ExpiryMark() { t_expiring = previous; }
    const Poco::Timer* previous;
};

}  // namespace

ThreadsafeTimer::InvocationFunctor::InvocationFunctor(Poco::Mutex& mutex,
                                                      Poco::BasicEvent<TimerEventPayload>& timerExpiredEvent)
    : mutex(mutex), timerExpiredEvent(timerExpiredEvent)
{
}

bool ThreadsafeTimer::InvocationFunctor::hasData() const
{
    return !payload.isNull();
}

void ThreadsafeTimer::InvocationFunctor::setData(Poco::SharedPtr<TimerEventPayload> thisPayload, bool force)
{
    if (!force && hasData()) {
        sfw_util::logLine(Poco::Message::PRIO_WARNING, __FILE__, __LINE__, "Callback-data already set, overwriting");
    }
    payload = thisPayload;
}

void ThreadsafeTimer::InvocationFunctor::clearData()
{
    payload = nullptr;
}

void ThreadsafeTimer::InvocationFunctor::operator()(Poco::Timer& timer)
{
    ExpiryMark mark(timer);
    const uint64_t armed = armedGeneration;  // written before the timer thread started
    // Wait for the owner's mutex, but give up once a stop, reset or new
    // start made this expiry stale: its caller may hold the mutex and be
    // waiting for this thread.
    while (!mutex.tryLock(10)) {
        if (generation.load() != armed) {
            return;
        }
    }
    struct Unlock {
        Poco::Mutex& m;
        ~Unlock() { m.unlock(); }
    } unlock{mutex};
    if (generation.load() != armed) {
        return;
    }
    if (timer.getPeriodicInterval() > 0) {
        // Left from a re-arm inside an earlier expiry: this run is the
        // re-armed one, and only another re-arm brings a further run.
        timer.restart(0);
    }
    Poco::SharedPtr<TimerEventPayload> delivered = payload;
    if (delivered.isNull()) {
        sfw_util::logLine(Poco::Message::PRIO_DEBUG, __FILE__, __LINE__, "Timer-callback found no data, using default payload");
        delivered = new TimerEventPayload;
    }
    delivered->timer = &timer;
    timerExpiredEvent.notify(nullptr, *delivered);
}

ThreadsafeTimer::ThreadsafeTimer(Poco::Mutex& mutex)
    : m_startInterval(0),
      m_mutex(mutex),
      m_functor(mutex, m_timerExpiredEvent),
      m_callback(m_functor, &InvocationFunctor::operator()),
      m_timerThreadStarted(false)
{
}

ThreadsafeTimer::~ThreadsafeTimer()
{
    stop();
}

bool ThreadsafeTimer::onExpiryThread() const
{
    return t_expiring == &m_timer;
}

// Under the owner's mutex: make any pending expiry stale, then end the timer
// thread without waiting for it from inside its own expiry.
void ThreadsafeTimer::halt()
{
    ++m_functor.generation;
    if (!m_timerThreadStarted) {
        return;
    }
    if (onExpiryThread()) {
        m_timer.restart(0);  // ends once this expiry returns
        return;
    }
    m_timer.stop();  // short: a waiting expiry is stale now and gives up
    m_timerThreadStarted = false;
}

void ThreadsafeTimer::start(long startInterval, Poco::AbstractDelegate<TimerEventPayload>& delegate,
                            Poco::SharedPtr<TimerEventPayload> data)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (startInterval == 0) {
        sfw_util::logLine(Poco::Message::PRIO_WARNING, __FILE__, __LINE__, "Timer cannot start with a startInterval of '0'");
        return;
    }
    m_startInterval = startInterval;
    if (!data.isNull()) {
        m_functor.setData(data, false);
    }
    m_timerExpiredEvent += delegate;
    arm();
}

// Under the owner's mutex: the next expiry comes m_startInterval from now.
void ThreadsafeTimer::arm()
{
    if (onExpiryThread()) {
        // Re-armed from its own expiry: the running timer thread waits again.
        m_functor.armedGeneration = ++m_functor.generation;
        m_timer.restart(m_startInterval);
        return;
    }
    halt();
    m_functor.armedGeneration = m_functor.generation.load();
    m_timer.setStartInterval(m_startInterval);
    m_timer.setPeriodicInterval(0);
    m_timer.start(m_callback);
    m_timerThreadStarted = true;
}

// Poco's own restart() of a one-shot timer ends its thread without the
// expiry, and does nothing once stopped; arm the kept interval instead.
void ThreadsafeTimer::restart()
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (m_startInterval != 0) {
        arm();
    }
}

void ThreadsafeTimer::stop()
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    halt();
}

void ThreadsafeTimer::reset()
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    halt();
    m_startInterval = 0;
    m_timerExpiredEvent.clear();
    m_functor.clearData();
}

void ThreadsafeTimer::setData(Poco::SharedPtr<TimerEventPayload> data)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_functor.setData(data, false);
}

void ThreadsafeTimer::replaceData(Poco::SharedPtr<TimerEventPayload> data)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    m_functor.setData(data, true);
}

}  // namespace Util
}  // namespace Wexa
