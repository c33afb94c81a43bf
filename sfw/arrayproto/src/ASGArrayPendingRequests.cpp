/*
 * Keeps pending array requests by transaction id, each with its request, type, elements and timer,
 * and stops those timers when they are replaced or dropped. A timer leaves through retire(), which
 * stops it and, if the call comes from that timer's own callback, parks a reference in m_retired.
 * Inserting, deleting and clearing start by letting go of parked timers whose callback has ended.
 * Looking up an unknown id gives -1 or a null pointer, not an error.
 */
#include "sfw/arrayproto/ASGArrayPendingRequests.h"

namespace Wexa {
namespace Zrb {

namespace {

// True when the timer reports that it is notifying on the calling thread. A null timer or another
// ITimer type fails the cast and gives false.
bool isOwnExpiry(const ITimer::Ptr& timer)
{
    auto* own = dynamic_cast<TimerObj*>(const_cast<ITimer*>(timer.get()));
    return own != nullptr && own->isNotifyingOnThisThread();
}

}  // namespace

ASGArrayPendingRequests::~ASGArrayPendingRequests()
{
    clearAll();
}

void ASGArrayPendingRequests::retire(const ITimer::Ptr& timerArg)
{
    ITimer::Ptr timer = timerArg;
    if (timer.isNull()) {
        return;
    }
    timer->stop();
    if (isOwnExpiry(timer)) {
        // Without this reference the timer could be destroyed while its callback is still on the
        // stack.
        m_retired.push_back(timer);
    }
}

void ASGArrayPendingRequests::releaseRetired()
{
    std::vector<ITimer::Ptr> kept;
    for (const ITimer::Ptr& timer : m_retired) {
        if (isOwnExpiry(timer)) {
            kept.push_back(timer);
        }
    }
    m_retired.swap(kept);
}

void ASGArrayPendingRequests::insertPendingRequest(const IZRBGetArray::Ptr& requestArg, int pendingRequestType,
                                                   const ASGArrayListData::Ptr& pendingElements)
{
    releaseRetired();
    IZRBGetArray::Ptr request = requestArg;
    // operator[] adds a null slot for a new id. A reused id keeps its entry object, and with it
    // the timer set earlier.
    PendingRequestEntry::Ptr& entry = _pendigRequests[request->getTransactionId()];
    if (entry.isNull()) {
        entry = new PendingRequestEntry;
    }
    entry->_request = request;
    entry->_pendingRequestType = pendingRequestType;
    entry->_pendingElements = pendingElements;
}

void ASGArrayPendingRequests::setPendigRequestTimer(int id, const ITimer::Ptr& timer)
{
    const auto it = _pendigRequests.find(id);
    if (it != _pendigRequests.end()) {
        // Setting the same timer again must not stop it.
        if (it->second->_timer != timer) {
            retire(it->second->_timer);
        }
        it->second->_timer = timer;
    }
}

int ASGArrayPendingRequests::getPendingRequestType(int id) const
{
    const auto it = _pendigRequests.find(id);
    return it == _pendigRequests.end() ? -1 : it->second->_pendingRequestType;
}

ASGArrayListData::Ptr ASGArrayPendingRequests::getPendingRequestElements(int id) const
{
    const auto it = _pendigRequests.find(id);
    return it == _pendigRequests.end() ? ASGArrayListData::Ptr() : it->second->_pendingElements;
}

IZRBGetArray::Ptr ASGArrayPendingRequests::getPendingRequest(int id) const
{
    const auto it = _pendigRequests.find(id);
    return it == _pendigRequests.end() ? IZRBGetArray::Ptr() : it->second->_request;
}

ITimer::Ptr ASGArrayPendingRequests::getPendingRequestTimer(int id) const
{
    const auto it = _pendigRequests.find(id);
    return it == _pendigRequests.end() ? ITimer::Ptr() : it->second->_timer;
}

bool ASGArrayPendingRequests::enumerate(const PendigRequestEnumerator::Ptr& enumeratorArg) const
{
    PendigRequestEnumerator::Ptr enumerator = enumeratorArg;
    // A copy: a visitor may change the store.
    const std::map<int, PendingRequestEntry::Ptr> entries = _pendigRequests;
    // Goes through the ids in ascending order and ends at the first visitor call that returns
    // true.
    for (const auto& [id, entry] : entries) {
        if (enumerator->enumerate(entry->_request, entry->_pendingRequestType, entry->_timer)) {
            return true;
        }
    }
    return false;
}

void ASGArrayPendingRequests::deletePendingRequest(int id)
{
    releaseRetired();
    const auto it = _pendigRequests.find(id);
    if (it == _pendigRequests.end()) {
        return;
    }
    // Has to precede the erase, which may drop the last reference to the timer.
    retire(it->second->_timer);
    _pendigRequests.erase(it);
}

void ASGArrayPendingRequests::clearAll()
{
    releaseRetired();
    for (const auto& [id, entry] : _pendigRequests) {
        retire(entry->_timer);
    }
    _pendigRequests.clear();
}

}  // namespace Zrb
}  // namespace Wexa
