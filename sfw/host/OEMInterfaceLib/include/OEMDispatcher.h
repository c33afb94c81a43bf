#pragma once

// The one object through which the framework libraries of a process reach
// the host: the registry of the host's C functions per callback slot, the
// typed calls into them (OEMDispatcherSyncCallDefinitions), and the events
// through which host input reaches framework objects
// (OEMDispatcherAsyncCallDefinitions).
//
// The host registers its functions before it starts the framework and
// removes them after stopping it. The slots 0 to 10 exist from construction
// on, so calls from framework threads never change the registry's map; only
// registration changes a slot's list, and it must not overlap the calls.

#include <map>

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>

#include "OEMDispatcherASyncCallDefinitions.h"
#include "OEMDispatcherCallbackEntry.h"
#include "OEMDispatcherPayloads.h"
#include "OEMDispatcherSyncCallDefinitions.h"

namespace OEMInterface {

class OEMDispatcher : public OEMDispatcherAsyncCallDefinitions,
                      public FunctorOEMCallbackCaller,
                      public OEMDispatcherSyncCallDefinitions {
public:
    using CallbacksMap_t = std::map<CallbackID_t, CallbacksContainer_t>;

    OEMDispatcher();
    // Tells every living binding through DispatcherDestroyed first, while
    // the registry, the events and the log worker are intact; then stops the
    // log worker (queued texts are discarded) and releases the rest.
    ~OEMDispatcher() override;
    OEMDispatcher(const OEMDispatcher&) = delete;
    OEMDispatcher& operator=(const OEMDispatcher&) = delete;

    CallbackRegistrationError_t registerCallback(CallbackID_t id, CallbackContext_t context, Callback_t callback);
    CallbackRegistrationError_t unregisterCallback(CallbackID_t id, CallbackContext_t context, Callback_t callback);
    // The live list of the slot, in registration order; a slot without one
    // gets an empty list, which stays.
    const CallbacksContainer_t& getCallbacks(CallbackID_t id) override;
    // Reports an entry of the asynchronous-request slot: only a request
    // binding can supply the request id such an entry needs.
    void visitCall(const CallbackEntry_t& entry) override;
    void clearCallbacks();

    Poco::BasicEvent<AsyncResponsePayload<void>, Poco::FastMutex> AsyncResponseReceived;
    Poco::BasicEvent<NVMChangePayload, Poco::FastMutex> NVMChangeReceived;
    Poco::BasicEvent<NVMResultPayload, Poco::FastMutex> NVMResultReceived;
    Poco::BasicEvent<ReceiveEventPayload<void>, Poco::FastMutex> ReceiveEventReceived;
    Poco::BasicEvent<IPCReceiveMessagePayload, Poco::FastMutex> IPCMessageReceived;
    Poco::BasicEvent<IPCStatusPayload, Poco::FastMutex> IPCStatusChanged;
    Poco::BasicEvent<OEMDispatcher*, Poco::FastMutex> DispatcherDestroyed;

private:
    CallbacksMap_t callbacks;
};

} // namespace OEMInterface
