#pragma once

// Subscribing framework objects to the host's inputs. Each operation clones
// the handler, subscribes a new binding to its dispatcher event before it
// returns, and hands back the only reference to it: the subscription lasts
// while the handle is held and the dispatcher lives. Handlers run on the
// thread that raised the input, with a null sender; the receiver object
// named in the handler must outlive the handle.
//
// Host events reach the typed bindings only with their own event number;
// the untyped one gets every host event. A request binding takes its id
// when it is created and delivers the first response with that id, once.

#include <Poco/AbstractDelegate.h>

#include "OEMDispatcherBindingDefinitions.h"
#include "OEMDispatcherPayloads.h"

namespace OEMInterface {

class OEMDispatcher;

class OEMDispatcherAsyncCallDefinitions {
public:
    explicit OEMDispatcherAsyncCallDefinitions(OEMDispatcher* caller) : _caller(caller) {}
    // Does nothing: bindings detach themselves when the dispatcher goes.
    virtual ~OEMDispatcherAsyncCallDefinitions() = default;

    BindContext::Ptr bindResponse(const Poco::AbstractDelegate<NVMResultPayload>& handler) const;
    BindContext::Ptr bindResponse(const Poco::AbstractDelegate<NVMChangePayload>& handler) const;
    BindContext::Ptr bindResponse(const Poco::AbstractDelegate<ReceiveEventPayload<void>>& handler) const;
    BindContext::Ptr bindResponse(const Poco::AbstractDelegate<EarlyShutdownWarningPayload>& handler) const;
    BindContext::Ptr bindResponse(const Poco::AbstractDelegate<AddIPAdapterPayload>& handler) const;
    BindContext::Ptr bindResponse(const Poco::AbstractDelegate<RemoveIPAdapterPayload>& handler) const;
    BindContext::Ptr bindResponse(const Poco::AbstractDelegate<AddServiceDiscoveryInterfacePayload>& handler) const;
    BindContext::Ptr bindResponse(const Poco::AbstractDelegate<RemoveServiceDiscoveryInterfacePayload>& handler) const;
    BindContext::Ptr bindResponse(const Poco::AbstractDelegate<IPCReceiveMessagePayload>& handler) const;

    AsyncCallContext<const void*>::Ptr
    withAsyncResponse(const Poco::AbstractDelegate<AsyncResponsePayload<void>>& handler) const;
    AsyncCallContext<void>::Ptr withAsyncResponse(const Poco::AbstractDelegate<SystemRequest_GetVINPayload>& handler) const;

protected:
    OEMDispatcher* _caller;
};

} // namespace OEMInterface
