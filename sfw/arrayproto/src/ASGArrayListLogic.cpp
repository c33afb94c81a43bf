// Requests, answers and loading of the display side's list logic.

#include "sfw/arrayproto/ASGArrayListLogic.h"

#include "ZrbLog.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace Wexa {
namespace Zrb {

ASGArrayListLogic::ASGArrayListLogic(int asgId, int listId, ITimerNotifier* timerNotifier)
    : _asgId(asgId), _listId(listId), _arrayListData(new ASGArrayListData), _timerNotifier(timerNotifier)
{
}

ASGArrayListLogic::~ASGArrayListLogic()
{
    releaseTimers();
}

void ASGArrayListLogic::releaseTimers()
{
    if (!_pendingRequests.isNull()) {
        _pendingRequests->clearAll();
    }
}

ASGArrayPendingRequests::Ptr ASGArrayListLogic::getPendingRequests()
{
    if (_pendingRequests.isNull()) {
        _pendingRequests = new ASGArrayPendingRequests;
    }
    return _pendingRequests;
}

IASGArrayListDelegate& ASGArrayListLogic::delegate()
{
    IASGArrayListDelegate* found = getDelegate();
    if (found == nullptr) {
        throw Poco::NullPointerException("no delegate");
    }
    return *found;
}

int ASGArrayListLogic::getNextTransactionId()
{
    const int id = _transactionId;
    _transactionId = _transactionId % TRANSACTION_ID_MAX + 1;
    return id;
}

IZRBGetArray::Ptr ASGArrayListLogic::_createGetArrayRequest(int start, int numberOfElements, int recordAddress,
                                                            bool shift)
{
    IZRBGetArray::Ptr request = getFactory()->createGetArrayRequest(this);
    request->setAsgId(static_cast<uint8_t>(getAsgId()));
    ArrayHeader::Ptr header = request->getArrayHeader();
    const int elements = std::clamp(numberOfElements, 0, MAX_LIST_SIZE);
    header->setRecordAddress(static_cast<uint8_t>(recordAddress), ArrayHeader::RECORD_ADDRESS_POS);
    header->setStartElement(static_cast<uint16_t>(start));
    header->setElements(static_cast<uint16_t>(elements));
    // A count above 255 does not fit the 8-bit form either.
    header->setIndexSize16BitForStartElements(start > MAX_ELEMENTS_8_BIT_INDEX_SIZE ||
                                              elements > MAX_ELEMENTS_8_BIT_INDEX_SIZE);
    header->setShift(shift);
    return request;
}

IZRBSetGetArray::Ptr ASGArrayListLogic::_createSetGetArrayRequest(int start, int numberOfElements)
{
    IZRBSetGetArray::Ptr request = getFactory()->createSetGetArrayRequest(this);
    request->setAsgId(static_cast<uint8_t>(getAsgId()));
    ArrayHeader::Ptr header = request->getArrayHeader();
    const int elements = std::clamp(numberOfElements, 0, MAX_LIST_SIZE);
    header->setStartElement(static_cast<uint16_t>(start));
    header->setElements(static_cast<uint16_t>(elements));
    header->setIndexSize16BitForStartElements(start > MAX_ELEMENTS_8_BIT_INDEX_SIZE ||
                                              elements > MAX_ELEMENTS_8_BIT_INDEX_SIZE);
    header->setShift(false);
    header->setArrayPositionIsTransmitted(elements > 1);
    return request;
}

int ASGArrayListLogic::_maxRequestableElements(int recordAddress, int elements)
{
    return std::min(elements, delegate().getMaxRequestableElements(this, recordAddress));
}

void ASGArrayListLogic::_sendRequest(const IZRBGetArray::Ptr& requestArg, int pendingType,
                                     const ASGArrayListData::Ptr& pending)
{
    IZRBGetArray::Ptr request = requestArg;
    request->setTransactionId(static_cast<uint8_t>(getNextTransactionId()));
    _transmitRequest(request, pendingType, pending);
}

void ASGArrayListLogic::_sendRequest(const IZRBSetGetArray::Ptr& requestArg, int pendingType,
                                     const ASGArrayListData::Ptr& pending)
{
    IZRBSetGetArray::Ptr request = requestArg;
    const int id = getNextTransactionId();
    request->setTransactionId(static_cast<uint8_t>(id));
    getPendingRequests()->enumerate(new PendingRequestEnumeratorSendRequest(request->getArrayHeader()));
    _stopHighLevelRetryTimer(id);
    _transmitRequest(request, pendingType, pending);
}

// The request is pending before it leaves, so that a transport that answers
// inside the delegate's call finds it.
void ASGArrayListLogic::_transmitRequest(const IZRBGetArray::Ptr& request, int pendingType,
                                         const ASGArrayListData::Ptr& pending)
{
    getPendingRequests()->insertPendingRequest(request, pendingType, pending);
    delegate().requestGetArray(this, request);
    if (getHighLevelRetryType() == 1) {
        _startHighLevelRetryTimerForSendRequest(request);
    }
}

void ASGArrayListLogic::_transmitRequest(const IZRBSetGetArray::Ptr& request, int pendingType,
                                         const ASGArrayListData::Ptr& pending)
{
    getPendingRequests()->insertPendingRequest(request, pendingType, pending);
    delegate().requestSetGetArray(this, request);
    if (getHighLevelRetryType() == 1) {
        _startHighLevelRetryTimerForSendRequest(request);
    }
}

namespace {

// An answer answers the request it names when it describes the same range;
// an insert request's confirmation names the place the function unit chose.
bool describesRequest(const ArrayHeader::Ptr& requestHeader, const ArrayHeader::Ptr& answerHeader, int pendingType)
{
    return requestHeader->isShift() == answerHeader->isShift() &&
           requestHeader->isArrayDirectionIsBackward() == answerHeader->isArrayDirectionIsBackward() &&
           (pendingType == ASGArrayListLogic::PENDING_REQUEST_TYPE_INSERT_REQUEST ||
            requestHeader->getStartElement() == answerHeader->getStartElement());
}

}  // namespace

bool ASGArrayListLogic::_checkPendigRequestAnswerParametersForHighLevelRetry(const IZRBStatusArray::Ptr& statusArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    const int id = status->getTransactionId();
    ASGArrayPendingRequests::Ptr store = getPendingRequests();
    if (!store->existsPendingRequest(id)) {
        return false;
    }
    IZRBGetArray::Ptr pending = store->getPendingRequest(id);
    const bool sameUnit = getAsgId() == status->getAsgId();
    if (getHighLevelRetryType() == 0 && !sameUnit && !status->isBroadcast()) {
        // Someone else's answer under our id: ours may be lost, so guard it.
        _startHighLevelRetryTimer(pending);
    }
    if (!sameUnit ||
        !describesRequest(pending->getArrayHeader(), status->getArrayHeader(), store->getPendingRequestType(id))) {
        return false;
    }
    _stopHighLevelRetryTimer(id);
    return true;
}

void ASGArrayListLogic::statusArray(const IZRBStatusArray::Ptr& statusArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    if (_checkPendigRequestAnswerParametersForHighLevelRetry(status)) {
        _recomputePosWithinStatusArray(status);
        const int id = status->getTransactionId();
        ASGArrayPendingRequests::Ptr store = getPendingRequests();
        const ASGArrayListData::Ptr pending = store->getPendingRequestElements(id);
        const IZRBGetArray::Ptr request = store->getPendingRequest(id);
        const int type = store->getPendingRequestType(id);
        store->deletePendingRequest(id);
        _dispatchAnswer(type, status, request, pending);
        return;
    }
    const bool forThisUnit = status->isBroadcast() || status->getAsgId() == getAsgId();
    if (forThisUnit && isLoadingError() && size() == 0) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_WARNING,
                      "Received StatusArray after error. Fallback to full-range update");
        _reloadData();
    } else if (status->isBroadcast()) {
        SFW_ZRB_TRACE("Received Broadcast StatusArray message");
        _recomputePosWithinStatusArray(status);
        _processBroadcastStatusArrayIndication(status);
    } else {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_WARNING, "Reject StatusArray, without previous request");
    }
}

void ASGArrayListLogic::_dispatchAnswer(int type, const IZRBStatusArray::Ptr& status, const IZRBGetArray::Ptr& request,
                                        const ASGArrayListData::Ptr& pending)
{
    switch (type) {
    case PENDING_REQUEST_TYPE_RELOAD:
        SFW_ZRB_TRACE("Received PENDING_REQUEST_TYPE_RELOAD");
        _pendingReloadRequest(status);
        break;
    case PENDING_REQUEST_TYPE_LOADING:
        SFW_ZRB_TRACE("Received PENDING_REQUEST_TYPE_LOADING");
        _pendingLoadRequest(status);
        break;
    case PENDING_REQUEST_TYPE_DELETE_REQUEST:
        SFW_ZRB_TRACE("Received PENDING_REQUEST_TYPE_DELETE_REQUEST");
        _pendingDeleteRequest(status);
        break;
    case PENDING_REQUEST_TYPE_MODIFY_REQUEST:
        SFW_ZRB_TRACE("Received PENDING_REQUEST_TYPE_MODIFY_REQUEST");
        _pendingModifyRequest(status);
        break;
    case PENDING_REQUEST_TYPE_INSERT_REQUEST:
        SFW_ZRB_TRACE("Received PENDING_REQUEST_TYPE_INSERT_REQUEST");
        _pendingInsertRequest(status);
        break;
    case PENDIG_REQUEST_TYPE_INSERT_ONE_ELEMENT_INDICATION:
        SFW_ZRB_TRACE("Received PENDIG_REQUEST_TYPE_INSERT_ONE_ELEMENT_INDICATION");
        _peningInsertOneElementIndication(status);
        break;
    case PENDING_REQUEST_TYPE_INSERT_INDICATION:
        SFW_ZRB_TRACE("Received PENDING_REQUEST_TYPE_INSERT_INDICATION");
        _pendingInsertElementsIndication(status, request, pending);
        break;
    case PENDING_REQUEST_TYPE_MODIFY_INDICATION:
        SFW_ZRB_TRACE("Received PENDING_REQUEST_TYPE_MODIFY_INDICATION");
        _pendingChangeRequest(status, pending);
        break;
    default:
        SFW_ZRB_ERROR("Not handled pending type for status array.");
        break;
    }
}

void ASGArrayListLogic::_recomputePosWithinStatusArray(const IZRBStatusArray::Ptr& statusArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    ArrayHeader::Ptr header = status->getArrayHeader();
    ZRBArrayData::Ptr data = status->getArrayData();
    if (header->isArrayPositionIsTransmitted() || data.isNull() || data->size() == 0) {
        return;
    }
    const long step = header->isArrayDirectionIsBackward() ? -1 : 1;
    long pos = static_cast<long>(header->getStartElement()) + (header->isShift() ? step : 0);
    for (auto it = data->getIterator(); it != data->getIteratorEnd(); ++it, pos += step) {
        ZRBArrayElement::Ptr element = *it;
        if (!element.isNull()) {
            // Counting back past the front names no element.
            element->setPos(pos > 0 ? static_cast<uint32_t>(pos) : 0u);
        }
    }
}

void ASGArrayListLogic::reloadData()
{
    _reloadData();
}

void ASGArrayListLogic::_reloadData()
{
    SFW_ZRB_TRACE("Start reloading data");
    _stopFetchingData();
    _loading = true;
    const int recordAddress = delegate().getDefaultRecordAddress(this);
    const int count = delegate().getMaxRequestableElements(this, recordAddress);
    _sendRequest(_createGetArrayRequest(0, count, recordAddress, false), PENDING_REQUEST_TYPE_RELOAD,
                 ASGArrayListData::Ptr());
    _loadingError = false;
    getChangeNotifier()->ListEventOccured(this, ASGArrayListEvent::RELOADING);
}

ZRBArrayData::Ptr ASGArrayListLogic::_takeNewElements(const ZRBArrayData::Ptr& receivedArg, int limit, int at)
{
    ZRBArrayData::Ptr received = receivedArg;
    const int n = received.isNull() ? 0 : std::min(limit, received->size());
    ZRBArrayData::Ptr taken(new ZRBArrayData(std::max(n, 0)));
    for (int i = 0; i < n && size() < MAX_LIST_SIZE; ++i) {
        ZRBArrayElement::Ptr element = received->get(i);
        if (element.isNull()) {
            continue;
        }
        // Position 0 names no element; a position held (also one this
        // answer brought already) is not taken twice.
        const uint32_t pos = element->getPos();
        if (pos == 0 || _arrayListData->contains(static_cast<int>(pos))) {
            continue;
        }
        _arrayListData->add(at++, element);
        taken->add(element);
    }
    return taken;
}

void ASGArrayListLogic::_pendingReloadRequest(const IZRBStatusArray::Ptr& statusArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    IASGArrayListChangeNotifier::Ptr notifier = getChangeNotifier();
    notifier->ListEventOccured(this, ASGArrayListEvent::CLEARED);
    _arrayListData->clearAll();
    ZRBArrayData::Ptr kept = _takeNewElements(status->getArrayData(), status->getArrayHeader()->getElements(), 0);
    _loadLeftArrayElements(status, kept->size());
    if (kept->size() > 0) {
        notifier->elementsInserted(this, 0, kept);
    }
    if (!isLoading()) {
        notifier->ListEventOccured(this, ASGArrayListEvent::RELOADING_FINISHED);
    }
}

void ASGArrayListLogic::_pendingLoadRequest(const IZRBStatusArray::Ptr& statusArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    ArrayHeader::Ptr header = status->getArrayHeader();
    const int start = header->getStartElement();
    const int predecessor = start == 0 ? -1 : _arrayListData->indexOf(start);
    if (start != 0 && predecessor == ASGArrayListData::INDEX_NOT_FOUND) {
        SFW_ZRB_CRITICAL("Could not insert array element to internal list");
        _loadLeftArrayElements(status, 0);
        return;
    }
    const int index = predecessor + 1;
    ZRBArrayData::Ptr taken = _takeNewElements(status->getArrayData(), header->getElements(), index);
    _loadLeftArrayElements(status, taken->size());
    IASGArrayListChangeNotifier::Ptr notifier = getChangeNotifier();
    if (taken->size() > 0) {
        notifier->elementsInserted(this, index, taken);
    }
    if (!isLoading()) {
        notifier->ListEventOccured(this, ASGArrayListEvent::RELOADING_FINISHED);
    }
}

void ASGArrayListLogic::_loadLeftArrayElements(const IZRBStatusArray::Ptr& statusArg, int taken)
{
    IZRBStatusArray::Ptr status = statusArg;
    _zrbArrayListSize = std::clamp(status->getNumberOfElements(), 0, MAX_LIST_SIZE);
    if (!delegate().continueLoading(this)) {
        _loading = false;
        SFW_ZRB_TRACE("Loading of ZRB array finished");
        return;
    }
    if (size() >= getZrbArrayListSize()) {
        _loading = false;
        SFW_ZRB_TRACE("Loading of ZRB array finished");
        return;
    }
    if (taken == 0) {
        // Asking again from the same place would bring the same answer.
        _loading = false;
        SFW_ZRB_WARNING("Loading of ZRB array stopped, the last answer brought no new elements ("
                        << size() << " of " << getZrbArrayListSize() << " held)");
        return;
    }
    const int recordAddress = delegate().getDefaultRecordAddress(this);
    const int count =
        std::min(delegate().getMaxRequestableElements(this, recordAddress), getZrbArrayListSize() - size());
    const int start = static_cast<int>(_arrayListData->getLast()->getPos());
    _sendRequest(_createGetArrayRequest(start, count, recordAddress, true), PENDING_REQUEST_TYPE_LOADING,
                 ASGArrayListData::Ptr());
    SFW_ZRB_TRACE("Continue loading of ZRB elements");
}

void ASGArrayListLogic::stopFetchingData()
{
    _stopFetchingData();
}

void ASGArrayListLogic::_stopFetchingData()
{
    SFW_ZRB_TRACE("Stopped fetching data");
    ASGArrayPendingRequests::Ptr store = getPendingRequests();
    store->enumerate(new PendingRequestEnumeratorStopTimer);
    store->clearAll();
    _loading = false;
}

void ASGArrayListLogic::clearList()
{
    _clearList();
}

void ASGArrayListLogic::_clearList()
{
    _stopFetchingData();
    _arrayListData->clearAll();
    _zrbArrayListSize = 0;
    getChangeNotifier()->ListEventOccured(this, ASGArrayListEvent::CLEARED);
}

}  // namespace Zrb
}  // namespace Wexa
