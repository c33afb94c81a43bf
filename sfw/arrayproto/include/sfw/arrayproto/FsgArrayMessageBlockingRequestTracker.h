#ifndef SFW_ARRAYPROTO_FSGARRAYMESSAGEBLOCKINGREQUESTTRACKER_H
#define SFW_ARRAYPROTO_FSGARRAYMESSAGEBLOCKINGREQUESTTRACKER_H

// Between the function-role code and its array function object: once a
// report (status or changed array) is handed over for sending, further
// requests and reports are held, one of each kind, until the transport's
// acknowledge or a time-out of 1400 ms releases one. Repetitions of the
// request just answered are dropped. A report in progress is a running
// timer; time-outs are carried onto the owner's worker.
//
// Nothing stays held for good: an error indication, and an operation that
// finds the tracker idle with something held (a time-out whose message the
// worker's queue refused), release the held item as an acknowledge would.

#include "sfw/arrayproto/TimerObj.h"
#include "sfw/arrayproto/ZRBArrayMessages.h"

#include <sfw/util/Message/CallSync.h>

#include <Poco/Mutex.h>

#include <cstdint>

namespace Wexa {
namespace Zrb {

enum ZrbError_t : uint8_t {
    ZrbErr_InvalidArg = 55,
    AppErr_MaxDatalengthExceeded = 67,
};
using ZrbError_et = ZrbError_t;

class IZrbFunction {
public:
    virtual ~IZrbFunction() = default;
    virtual bool requestAcknowledge(uint8_t function, uint16_t handle) = 0;
    virtual bool indicationError(uint8_t errorCode, uint16_t handle) = 0;
    virtual void requestError(uint8_t errorCode, uint16_t handle) = 0;
    virtual void zrbResult(ZrbError_et result, uint16_t handle) = 0;
};

class IArray : public IZrbFunction {
public:
    virtual bool getArray(const IZRBGetArray::Ptr& request, uint16_t handle) = 0;
    virtual bool setGetArray(const IZRBSetGetArray::Ptr& request, uint16_t handle) = 0;
    virtual bool changedArray(const IZRBChangedArray::Ptr& changed, uint16_t handle) = 0;
    virtual bool statusArray(const IZRBStatusArray::Ptr& status, uint16_t handle) = 0;
};

class IFsgArrayMessageBlockingTracker {
public:
    virtual ~IFsgArrayMessageBlockingTracker() = default;
    virtual void reset() = 0;
    // True when the caller is to process the request now.
    virtual bool requestGetArray(const IZRBGetArray::Ptr& request) = 0;
    virtual void reportChangedArray(const IZRBChangedArray::Ptr& changed, uint16_t handle) = 0;
    virtual void reportStatusArray(const IZRBStatusArray::Ptr& status) = 0;
    virtual void requestAcknowledge() = 0;
    virtual void indicationError(uint8_t errorCode, uint16_t handle) = 0;
};

class FsgArrayMessageBlockingRequestTracker : public ITimerNotifier, public IFsgArrayMessageBlockingTracker {
public:
    static constexpr long ACKNOWLEDGE_TIMEOUT_MS = 1400;

    // Without a CallSync, time-outs run on the timer's thread.
    FsgArrayMessageBlockingRequestTracker(IArray* array, const Wexa::Util::CallSync::Ptr& callSync);
    // Waits for a time-out being handled on the worker; later queued ones
    // find the tracker gone and do nothing. Not from inside a call of the
    // tracker into the array function object.
    ~FsgArrayMessageBlockingRequestTracker() override;
    FsgArrayMessageBlockingRequestTracker(const FsgArrayMessageBlockingRequestTracker&) = delete;
    FsgArrayMessageBlockingRequestTracker& operator=(const FsgArrayMessageBlockingRequestTracker&) = delete;

    void timerFired(ITimer* timer) override;
    void reset() override;
    bool requestGetArray(const IZRBGetArray::Ptr& request) override;
    void reportChangedArray(const IZRBChangedArray::Ptr& changed, uint16_t handle) override;
    void reportStatusArray(const IZRBStatusArray::Ptr& status) override;
    void requestAcknowledge() override;
    void indicationError(uint8_t errorCode, uint16_t handle) override;

    bool isReportInProgress();
    IZrbArray::Ptr getLastQueuedReport();
    IZRBGetArray::Ptr getLastQueuedRequest();

    // What a queued time-out holds: the tracker while it lives.
    class Link;

private:
    bool isRequestPending(int lcuID, int taID);
    void trackRequest(int lcuID, int taID);
    void resetPreviousRequest();
    void releaseHeldIfIdle();
    void timerFiredSync();

    int numberRepeatedRequests = 0;
    int prevLcuId = -1;
    int prevTaId = -1;
    IArray* _array;
    IZrbArray::Ptr _lastReport;
    bool _lastReportIsChanged = false;
    IZRBGetArray::Ptr _lastRequest;
    Wexa::Util::CallSync::Ptr _callSync;
    Poco::SharedPtr<Link> _link;
    ITimer::Ptr _timer;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
