#ifndef SFW_ARRAYPROTO_ASGARRAYLISTLOGIC_H
#define SFW_ARRAYPROTO_ASGARRAYLISTLOGIC_H

// The display side's state machine of one mirrored list. It loads the list
// in chunks (one get-array request at a time, each asking for the elements
// behind the last one held), takes answers and broadcasts (status arrays) and
// change indications (changed arrays) into its local copy, sends the owner's
// edits as set-get-array requests, repeats unanswered requests on a retry
// timer and gives them up after a bounded number of repetitions.
//
// Every request stays pending under its transaction id (1..15, then 1 again)
// until an answer is accepted: same display unit, same shift and direction,
// same start element (but for an insert request's confirmation). Anything
// else is not an answer: a broadcast is merged, the rest is rejected.
//
// The local copy only takes what it can place: answers that name positions
// it does not hold are refused, position 0 and repeated positions are
// dropped, and the copy never grows beyond the 65,535 elements that 16-bit
// positions can address. A load or follow-up chain ends when an answer brings
// nothing new, so a function unit that keeps reporting elements it never
// sends cannot keep the list asking. The notifier is told exactly the
// elements that entered or changed.
//
// The logic takes no locks: every operation, timer expiries included, runs
// on one thread (ASGArrayListInterface carries expiries onto its worker). A
// null delegate, notifier, factory or message raises
// Poco::NullPointerException.

#include "sfw/arrayproto/ASGArrayListData.h"
#include "sfw/arrayproto/ASGArrayPendingRequests.h"
#include "sfw/arrayproto/IASGArrayList.h"
#include "sfw/arrayproto/TimerObj.h"
#include "sfw/util/LogPace.h"

namespace Wexa {
namespace Zrb {

class ASGArrayListLogic : public IASGArrayList {
public:
    static constexpr int TRANSACTION_ID_MIN = 1;
    static constexpr int TRANSACTION_ID_MAX = 15;
    static constexpr int MAX_ELEMENTS_8_BIT_INDEX_SIZE = 255;
    static constexpr int MINIMUM_ELEMENTS_FOR_BLOCK_CHANGE = 2;
    static constexpr int POS_OFFSET = 1;
    // The most elements 16-bit positions can address.
    static constexpr int MAX_LIST_SIZE = 65535;

    // Pending request types: what an answer under a transaction id answers.
    static constexpr int PENDING_REQUEST_TYPE_RELOAD = 0;
    static constexpr int PENDING_REQUEST_TYPE_LOADING = 1;
    static constexpr int PENDING_REQUEST_TYPE_DELETE_REQUEST = 2;
    static constexpr int PENDING_REQUEST_TYPE_MODIFY_REQUEST = 3;
    static constexpr int PENDING_REQUEST_TYPE_INSERT_REQUEST = 4;
    static constexpr int PENDIG_REQUEST_TYPE_INSERT_ONE_ELEMENT_INDICATION = 5;
    static constexpr int PENDING_REQUEST_TYPE_INSERT_INDICATION = 6;
    static constexpr int PENDING_REQUEST_TYPE_MODIFY_INDICATION = 7;

    // What a retry timer carries: the request's id and how often it has been
    // sent. The timer, a queued expiry and the list share one.
    class TimerUserInfo {
    public:
        using Ptr = Poco::SharedPtr<TimerUserInfo>;
        explicit TimerUserInfo(int transactionId) : _transactionId(transactionId) {}
        int getTransactionId() const { return _transactionId; }
        int getCounter() const { return _counter; }
        void incrementCounter() { ++_counter; }

    private:
        int _transactionId;
        int _counter = 0;
    };

    class PendingRequestEnumeratorCheckModifyRequest : public ASGArrayPendingRequests::PendigRequestEnumerator {
    public:
        bool enumerate(const IZRBGetArray::Ptr& request, int pendingRequestType, const ITimer::Ptr& timer) override;
    };
    class PendingRequestEnumeratorStopTimer : public ASGArrayPendingRequests::PendigRequestEnumerator {
    public:
        bool enumerate(const IZRBGetArray::Ptr& request, int pendingRequestType, const ITimer::Ptr& timer) override;
    };
    // Stops the timers of pending set-get-array requests whose header writes
    // the same bytes as a new one's: the new request supersedes them.
    class PendingRequestEnumeratorSendRequest : public ASGArrayPendingRequests::PendigRequestEnumerator {
    public:
        explicit PendingRequestEnumeratorSendRequest(const ArrayHeader::Ptr& header) : zrbSetGetArrayHeader(header) {}
        bool enumerate(const IZRBGetArray::Ptr& request, int pendingRequestType, const ITimer::Ptr& timer) override;
        ArrayHeader::Ptr zrbSetGetArrayHeader;
    };

    // `timerNotifier` receives the expiries of the retry timers.
    ASGArrayListLogic(int asgId, int listId, ITimerNotifier* timerNotifier);
    ~ASGArrayListLogic() override;
    ASGArrayListLogic(const ASGArrayListLogic&) = delete;
    ASGArrayListLogic& operator=(const ASGArrayListLogic&) = delete;

    void setDelegate(IASGArrayListDelegate* delegate) { _delegate = delegate; }
    void setChangeNotifier(const IASGArrayListChangeNotifier::Ptr& notifier) { _changeNotifier = notifier; }
    void setFactory(const ASGArrayListInternalFactory::Ptr& factory) { _factory = factory; }
    // 0: a retry timer only for a request whose id another display unit's
    // answer carried; 1: a retry timer with every request.
    void setHighLevelRetryType(int type) { _highLevelRetryType = type; }
    void setHighLevelRetryNumberOfRetries(int retries) { _highLevelRetryNumberOfRetries = retries; }
    void setHighLevelRetryTime(long milliseconds) { _highLevelRetryTime = milliseconds; }

    void changedArray(const IZRBChangedArray::Ptr& changedArray) override;
    void statusArray(const IZRBStatusArray::Ptr& statusArray) override;
    // -4..-1: the load failed for good; the list is cleared.
    void error(int errorCode) override;
    void insertArrayElements(const IZRBArrayDataList::Ptr& elements, int recordAddress, int index) override;
    void deleteArrayElements(const IZRBArrayDataList::Ptr& elements, int recordAddress) override;
    void modifyArrayElement(ZRBArrayElement::Ptr arrayElement, int recordAddress) override;
    void modifyArrayElements(const IZRBArrayDataList::Ptr& elements, int recordAddress);
    void reloadData() override;
    // Fetches again up to `count` elements of the copy from `element` on; an
    // element the copy does not hold is refused.
    void refreshElements(const ZRBArrayElement::Ptr& element, int count, int recordAddress) override;
    void stopFetchingData() override;
    void clearList() override;
    // A retry timer ran out: repeat the request or give it up.
    void timerFired(const TimerUserInfo::Ptr& info);

    bool isLoading() override { return _loading; }
    bool isLoadingError() override { return _loadingError; }
    bool isModifyRequestPending() override;
    int getListId() override { return _listId; }
    int getAsgId() override { return _asgId; }
    int size() override { return _arrayListData->size(); }
    int getZrbArrayListSize() override { return _zrbArrayListSize; }
    int getHighLevelRetryType() override { return _highLevelRetryType; }
    ZRBArrayElement::Ptr get(int index) override { return _arrayListData->get(index); }
    IZRBArrayDataList::Ptr getElements(int index, int count) override { return _arrayListData->getElements(index, count); }
    IZRBArrayDataList::Ptr getAllElements() override { return _arrayListData->toArrayDataList(); }
    IASGArrayListDelegate* getDelegate() override { return _delegate; }
    IASGArrayListChangeNotifier::Ptr getChangeNotifier() override { return _changeNotifier; }
    ASGArrayListInternalFactory::Ptr getFactory() override { return _factory; }

protected:
    // Stops every retry timer and forgets the pending requests; afterwards
    // no expiry reaches the timer notifier.
    void releaseTimers();
    ASGArrayPendingRequests::Ptr getPendingRequests();

private:
    IASGArrayListDelegate& delegate();
    int getNextTransactionId();
    IZRBGetArray::Ptr _createGetArrayRequest(int start, int numberOfElements, int recordAddress, bool shift);
    IZRBSetGetArray::Ptr _createSetGetArrayRequest(int start, int numberOfElements);
    int _maxRequestableElements(int recordAddress, int elements);
    void _sendRequest(const IZRBGetArray::Ptr& request, int pendingType, const ASGArrayListData::Ptr& pending);
    void _sendRequest(const IZRBSetGetArray::Ptr& request, int pendingType, const ASGArrayListData::Ptr& pending);
    void _transmitRequest(const IZRBGetArray::Ptr& request, int pendingType, const ASGArrayListData::Ptr& pending);
    void _transmitRequest(const IZRBSetGetArray::Ptr& request, int pendingType, const ASGArrayListData::Ptr& pending);
    bool _checkPendigRequestAnswerParametersForHighLevelRetry(const IZRBStatusArray::Ptr& statusArray);
    static void _recomputePosWithinStatusArray(const IZRBStatusArray::Ptr& statusArray);
    void _reloadData();
    void _stopFetchingData();
    void _clearList();
    void _loadLeftArrayElements(const IZRBStatusArray::Ptr& statusArray, int taken);
    void _pendingReloadRequest(const IZRBStatusArray::Ptr& statusArray);
    void _pendingLoadRequest(const IZRBStatusArray::Ptr& statusArray);
    // Puts those of the first `limit` received elements that the copy does
    // not hold into it from list index `at` on; answers them in order.
    ZRBArrayData::Ptr _takeNewElements(const ZRBArrayData::Ptr& received, int limit, int at);
    void _dispatchAnswer(int type, const IZRBStatusArray::Ptr& statusArray, const IZRBGetArray::Ptr& request,
                         const ASGArrayListData::Ptr& pending);

    bool _processChangedElementsIndication(const IZRBChangedArray::Ptr& changedArray);
    bool _processInsertElementsIndication(const IZRBChangedArray::Ptr& changedArray);
    bool _processDeleteRangeElementsIndication(const IZRBChangedArray::Ptr& changedArray);
    bool _processDeleteBlockElementsIndication(const IZRBChangedArray::Ptr& changedArray);
    bool _deleteArrayElements(int predecessorPos, const ZRBArrayData::Ptr& elements);
    void _processBroadcastStatusArrayIndication(const IZRBStatusArray::Ptr& statusArray);
    ZRBArrayData::Ptr _insertStatusArrayElements(const IZRBStatusArray::Ptr& statusArray, const char* text,
                                                 const ASGArrayListData::Ptr& pending);
    void _pendingDeleteRequest(const IZRBStatusArray::Ptr& statusArray);
    void _pendingModifyRequest(const IZRBStatusArray::Ptr& statusArray);
    void _pendingInsertRequest(const IZRBStatusArray::Ptr& statusArray);
    void _pendingChangeRequest(const IZRBStatusArray::Ptr& statusArray, const ASGArrayListData::Ptr& pending);
    void _peningInsertOneElementIndication(const IZRBStatusArray::Ptr& statusArray);
    void _pendingInsertElementsIndication(const IZRBStatusArray::Ptr& statusArray, const IZRBGetArray::Ptr& request,
                                          const ASGArrayListData::Ptr& pending);
    void _reportUpdated(const ZRBArrayData::Ptr& updated);

    void _startHighLevelRetryTimer(const IZRBGetArray::Ptr& request);
    void _startHighLevelRetryTimerForSendRequest(const IZRBGetArray::Ptr& request);
    void retriggerHiglLevelRetryTimer(const ITimer::Ptr& timer, const TimerUserInfo::Ptr& info);
    void _stopHighLevelRetryTimer(int id);
    static bool _isSetGetRequest(const IZRBGetArray::Ptr& request);
    void _errorOccurredCheckHighLevelRetry(int errorCode);

    // What the function unit sends, as often as it likes: each line about a
    // message of its that is refused goes at the pace of its line of code.
    mutable Wexa::Util::LogPaces _peerPaces;
    int _asgId;
    int _listId;
    int _zrbArrayListSize = 0;
    IASGArrayListDelegate* _delegate = nullptr;
    IASGArrayListChangeNotifier::Ptr _changeNotifier;
    ASGArrayListInternalFactory::Ptr _factory;
    int _highLevelRetryType = 0;
    int _highLevelRetryNumberOfRetries = 2;
    long _highLevelRetryTime = 1000;
    bool _loading = false;
    int _transactionId = TRANSACTION_ID_MIN;
    bool _loadingError = false;
    ASGArrayPendingRequests::Ptr _pendingRequests;
    ASGArrayListData::Ptr _arrayListData;
    ITimerNotifier* _timerNotifier;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
