// The high-level retry of the display side's list logic: a timer per pending
// request that repeats it a bounded number of times and then gives it up,
// and the transport's error entry point.

#include "sfw/arrayproto/ASGArrayListLogic.h"

#include "ZrbLog.h"

namespace Wexa {
namespace Zrb {

bool ASGArrayListLogic::PendingRequestEnumeratorCheckModifyRequest::enumerate(const IZRBGetArray::Ptr&,
                                                                             int pendingRequestType, const ITimer::Ptr&)
{
    return pendingRequestType == PENDING_REQUEST_TYPE_MODIFY_REQUEST;
}

bool ASGArrayListLogic::PendingRequestEnumeratorStopTimer::enumerate(const IZRBGetArray::Ptr&, int,
                                                                    const ITimer::Ptr& timerArg)
{
    ITimer::Ptr timer = timerArg;
    if (!timer.isNull()) {
        timer->stop();
    }
    return false;
}

bool ASGArrayListLogic::PendingRequestEnumeratorSendRequest::enumerate(const IZRBGetArray::Ptr& requestArg, int,
                                                                      const ITimer::Ptr& timerArg)
{
    IZRBGetArray::Ptr request = requestArg;
    ITimer::Ptr timer = timerArg;
    if (timer.isNull() || !_isSetGetRequest(request)) {
        return false;
    }
    ArrayHeader::Ptr own = request->getArrayHeader();
    ArrayHeader::Ptr other = zrbSetGetArrayHeader;
    if (!own.isNull() && !other.isNull() && *own == *other) {
        timer->stop();
    }
    return false;
}

bool ASGArrayListLogic::_isSetGetRequest(const IZRBGetArray::Ptr& request)
{
    return dynamic_cast<const IZRBSetGetArray*>(request.get()) != nullptr;
}

bool ASGArrayListLogic::isModifyRequestPending()
{
    return getPendingRequests()->enumerate(new PendingRequestEnumeratorCheckModifyRequest);
}

void ASGArrayListLogic::_startHighLevelRetryTimerForSendRequest(const IZRBGetArray::Ptr& request)
{
    _startHighLevelRetryTimer(request);
}

void ASGArrayListLogic::_startHighLevelRetryTimer(const IZRBGetArray::Ptr& requestArg)
{
    IZRBGetArray::Ptr request = requestArg;
    const int id = request->getTransactionId();
    ASGArrayPendingRequests::Ptr store = getPendingRequests();
    if (!store->existsPendingRequest(id)) {
        // Answered already (a transport that answers at once): nothing to guard.
        return;
    }
    ITimer::Ptr timer = store->getPendingRequestTimer(id);
    TimerUserInfo::Ptr info;
    if (!timer.isNull() && !timer->getUserInfo().isEmpty()) {
        info = timer->getUserInfo().extract<TimerUserInfo::Ptr>();
    }
    if (timer.isNull()) {
        timer = new TimerObj(_timerNotifier, _highLevelRetryTime);
        store->setPendigRequestTimer(id, timer);
    }
    if (info.isNull()) {
        info = new TimerUserInfo(id);
    }
    SFW_ZRB_TRACE("Retrigger high level retry timer");
    retriggerHiglLevelRetryTimer(timer, info);
}

void ASGArrayListLogic::retriggerHiglLevelRetryTimer(const ITimer::Ptr& timerArg, const TimerUserInfo::Ptr& infoArg)
{
    ITimer::Ptr timer = timerArg;
    TimerUserInfo::Ptr info = infoArg;
    Poco::Mutex::ScopedLock lock(timer->getMutex());
    if (!timer->isRunning()) {
        info->incrementCounter();
        timer->retrigger(Poco::Dynamic::Var(info));
    }
}

void ASGArrayListLogic::_stopHighLevelRetryTimer(int id)
{
    ITimer::Ptr timer = getPendingRequests()->getPendingRequestTimer(id);
    if (!timer.isNull()) {
        timer->stop();
    }
}

void ASGArrayListLogic::timerFired(const TimerUserInfo::Ptr& infoArg)
{
    TimerUserInfo::Ptr info = infoArg;
    const int id = info->getTransactionId();
    SFW_ZRB_WARNING("High level retry time out");
    ASGArrayPendingRequests::Ptr store = getPendingRequests();
    bool giveUp = false;
    if (info->getCounter() > _highLevelRetryNumberOfRetries) {
        SFW_ZRB_WARNING("Give up HIGH level retry");
        store->deletePendingRequest(id);
        _loadingError = true;
        giveUp = true;
    } else {
        IZRBGetArray::Ptr request = store->getPendingRequest(id);
        if (request.isNull()) {
            SFW_ZRB_TRACE("Cannot repeat request since is does not exist anymore");
            return;
        }
        SFW_ZRB_WARNING("Repeat request");
        const int type = store->getPendingRequestType(id);
        const ASGArrayListData::Ptr pending = store->getPendingRequestElements(id);
        if (_isSetGetRequest(request)) {
            const IZRBSetGetArray::Ptr setGet = request.cast<IZRBSetGetArray>();
            _transmitRequest(setGet, type, pending);
        } else {
            _transmitRequest(request, type, pending);
        }
    }
    delegate().requestTimeout(this, info->getCounter(), giveUp);
    if (giveUp) {
        _clearList();
    }
}

void ASGArrayListLogic::error(int errorCode)
{
    SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR, "Received error = " << errorCode);
    _errorOccurredCheckHighLevelRetry(errorCode);
}

void ASGArrayListLogic::_errorOccurredCheckHighLevelRetry(int errorCode)
{
    if (errorCode >= -4 && errorCode <= -1) {
        _loadingError = true;
        _clearList();
    } else {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR, "Unknown error received, errorCode = " << errorCode);
    }
}

}  // namespace Zrb
}  // namespace Wexa
