#include "sfw/arrayproto/FsgArrayMessageBlockingRequestTracker.h"

namespace Wexa {
namespace Zrb {

// The queued time-out refers to this, never to the tracker itself: the
// tracker's destructor detaches it, and a time-out that runs later finds no
// tracker.
class FsgArrayMessageBlockingRequestTracker::Link {
public:
    explicit Link(FsgArrayMessageBlockingRequestTracker* tracker) : m_tracker(tracker) {}
    void fire(const uint32_t&)
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        if (m_tracker != nullptr) {
            m_tracker->timerFiredSync();
        }
    }
    void detach()
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_tracker = nullptr;
    }

private:
    Poco::FastMutex m_mutex;
    FsgArrayMessageBlockingRequestTracker* m_tracker;
};

namespace {

// Queued time-outs carry the link as their parameter, so the message owns
// it; the dispatcher they call has no state and is never destroyed.
struct LinkDispatcher {
    void fire(const Poco::SharedPtr<FsgArrayMessageBlockingRequestTracker::Link>& link) { Poco::SharedPtr<FsgArrayMessageBlockingRequestTracker::Link>(link)->fire(0); }
};

LinkDispatcher& linkDispatcher()
{
    static LinkDispatcher* dispatcher = new LinkDispatcher;
    return *dispatcher;
}

}  // namespace

FsgArrayMessageBlockingRequestTracker::FsgArrayMessageBlockingRequestTracker(IArray* array,
                                                                             const Wexa::Util::CallSync::Ptr& callSync)
    : _array(array), _callSync(callSync), _link(new Link(this)), _timer(new TimerObj(this, ACKNOWLEDGE_TIMEOUT_MS))
{
}

FsgArrayMessageBlockingRequestTracker::~FsgArrayMessageBlockingRequestTracker()
{
    // The link first: a time-out on the worker holds it while it runs, and
    // then takes the timer's lock.
    _link->detach();
    Poco::Mutex::ScopedLock lock(_timer->getMutex());
    // After the stop no expiry notifies; the timer's thread goes with it.
    _timer->stop();
}

void FsgArrayMessageBlockingRequestTracker::timerFired(ITimer*)
{
    if (_callSync.isNull()) {
        requestAcknowledge();
        return;
    }
    _callSync->call(&linkDispatcher(), &LinkDispatcher::fire, _link, Wexa::Util::MESSAGE_PRIO_NORMAL);
}

void FsgArrayMessageBlockingRequestTracker::timerFiredSync()
{
    requestAcknowledge();
}

bool FsgArrayMessageBlockingRequestTracker::isReportInProgress()
{
    return _timer->isRunning();
}

IZrbArray::Ptr FsgArrayMessageBlockingRequestTracker::getLastQueuedReport()
{
    Poco::Mutex::ScopedLock lock(_timer->getMutex());
    return _lastReport;
}

IZRBGetArray::Ptr FsgArrayMessageBlockingRequestTracker::getLastQueuedRequest()
{
    Poco::Mutex::ScopedLock lock(_timer->getMutex());
    return _lastRequest;
}

void FsgArrayMessageBlockingRequestTracker::trackRequest(int lcuID, int taID)
{
    numberRepeatedRequests = 0;
    prevLcuId = lcuID;
    prevTaId = taID;
}

void FsgArrayMessageBlockingRequestTracker::resetPreviousRequest()
{
    trackRequest(-1, -1);
}

bool FsgArrayMessageBlockingRequestTracker::isRequestPending(int lcuID, int taID)
{
    if (prevLcuId == lcuID && prevTaId == taID) {
        if (++numberRepeatedRequests > 3) {
            resetPreviousRequest();
        }
        return true;
    }
    resetPreviousRequest();
    return false;
}

void FsgArrayMessageBlockingRequestTracker::reset()
{
    Poco::Mutex::ScopedLock lock(_timer->getMutex());
    resetPreviousRequest();
    _timer->stop();
}

void FsgArrayMessageBlockingRequestTracker::releaseHeldIfIdle()
{
    if (!_timer->isRunning() && (!_lastReport.isNull() || !_lastRequest.isNull())) {
        requestAcknowledge();
    }
}

bool FsgArrayMessageBlockingRequestTracker::requestGetArray(const IZRBGetArray::Ptr& requestArg)
{
    Poco::Mutex::ScopedLock lock(_timer->getMutex());
    releaseHeldIfIdle();
    if (!_timer->isRunning()) {
        return true;
    }
    IZRBGetArray::Ptr request = requestArg;
    if (!isRequestPending(request->getAsgId(), request->getTransactionId())) {
        _lastRequest = request;
    }
    return false;
}

void FsgArrayMessageBlockingRequestTracker::reportStatusArray(const IZRBStatusArray::Ptr& statusArg)
{
    Poco::Mutex::ScopedLock lock(_timer->getMutex());
    releaseHeldIfIdle();
    IZRBStatusArray::Ptr status = statusArg;
    if (_timer->isRunning()) {
        // A held changed array says more than any status array.
        if (_lastReport.isNull() || !_lastReportIsChanged) {
            _lastReport = status;
            _lastReportIsChanged = false;
        }
        return;
    }
    _array->statusArray(status, 0);
    trackRequest(status->getAsgId(), status->getTransactionId());
    _timer->retrigger(Poco::Dynamic::Var());
}

void FsgArrayMessageBlockingRequestTracker::reportChangedArray(const IZRBChangedArray::Ptr& changed, uint16_t handle)
{
    Poco::Mutex::ScopedLock lock(_timer->getMutex());
    releaseHeldIfIdle();
    if (_timer->isRunning()) {
        _lastReport = changed;
        _lastReportIsChanged = true;
        return;
    }
    _array->changedArray(changed, handle);
    _timer->retrigger(Poco::Dynamic::Var());
}

void FsgArrayMessageBlockingRequestTracker::requestAcknowledge()
{
    Poco::Mutex::ScopedLock lock(_timer->getMutex());
    resetPreviousRequest();
    _timer->stop();
    if (!_lastReport.isNull() && _lastReportIsChanged) {
        IZRBChangedArray::Ptr changed = _lastReport.cast<IZRBChangedArray>();
        _lastReport = nullptr;
        _lastRequest = nullptr;
        _array->changedArray(changed, 0);
        _timer->retrigger(Poco::Dynamic::Var());
    } else if (!_lastRequest.isNull()) {
        IZRBGetArray::Ptr request = _lastRequest;
        _lastRequest = nullptr;
        _lastReport = nullptr;
        _array->getArray(request, 0);
    } else if (!_lastReport.isNull()) {
        IZRBStatusArray::Ptr status = _lastReport.cast<IZRBStatusArray>();
        _lastReport = nullptr;
        _array->statusArray(status, 0);
        trackRequest(status->getAsgId(), status->getTransactionId());
        _timer->retrigger(Poco::Dynamic::Var());
    }
}

void FsgArrayMessageBlockingRequestTracker::indicationError(uint8_t errorCode, uint16_t handle)
{
    Poco::Mutex::ScopedLock lock(_timer->getMutex());
    if (errorCode == ZrbErr_InvalidArg && _timer->isRunning()) {
        _array->requestError(AppErr_MaxDatalengthExceeded, handle);
    }
    // The failed report is over: what was held waits for nothing now.
    requestAcknowledge();
}

}  // namespace Zrb
}  // namespace Wexa
