#include "OEMDispatcherASyncCallDefinitions.h"

#include "OEMDispatcher.h"

namespace OEMInterface {
namespace {

Poco::Optional<int> eventNumber(ReceiveEventType_t evt)
{
    return Poco::Optional<int>(static_cast<int>(evt));
}

} // namespace

BindContext::Ptr OEMDispatcherAsyncCallDefinitions::bindResponse(
    const Poco::AbstractDelegate<NVMResultPayload>& handler) const
{
    return BindingFactory::makeBinding(_caller, NVM_Result_ID, handler, Poco::Optional<int>());
}

BindContext::Ptr OEMDispatcherAsyncCallDefinitions::bindResponse(
    const Poco::AbstractDelegate<NVMChangePayload>& handler) const
{
    return BindingFactory::makeBinding(_caller, NVM_Change_ID, handler, Poco::Optional<int>());
}

BindContext::Ptr OEMDispatcherAsyncCallDefinitions::bindResponse(
    const Poco::AbstractDelegate<ReceiveEventPayload<void>>& handler) const
{
    return BindingFactory::makeBinding(_caller, NoCallbackID, handler, Poco::Optional<int>());
}

BindContext::Ptr OEMDispatcherAsyncCallDefinitions::bindResponse(
    const Poco::AbstractDelegate<EarlyShutdownWarningPayload>& handler) const
{
    return BindingFactory::makeBinding(_caller, NoCallbackID, handler, eventNumber(EarlyShutdownWarning));
}

BindContext::Ptr OEMDispatcherAsyncCallDefinitions::bindResponse(
    const Poco::AbstractDelegate<AddIPAdapterPayload>& handler) const
{
    return BindingFactory::makeBinding(_caller, NoCallbackID, handler, eventNumber(AddIPAdapter));
}

BindContext::Ptr OEMDispatcherAsyncCallDefinitions::bindResponse(
    const Poco::AbstractDelegate<RemoveIPAdapterPayload>& handler) const
{
    return BindingFactory::makeBinding(_caller, NoCallbackID, handler, eventNumber(RemoveIPAdapter));
}

BindContext::Ptr OEMDispatcherAsyncCallDefinitions::bindResponse(
    const Poco::AbstractDelegate<AddServiceDiscoveryInterfacePayload>& handler) const
{
    return BindingFactory::makeBinding(_caller, NoCallbackID, handler, eventNumber(AddServiceDiscoveryInterface));
}

BindContext::Ptr OEMDispatcherAsyncCallDefinitions::bindResponse(
    const Poco::AbstractDelegate<RemoveServiceDiscoveryInterfacePayload>& handler) const
{
    return BindingFactory::makeBinding(_caller, NoCallbackID, handler, eventNumber(RemoveServiceDiscoveryInterface));
}

BindContext::Ptr OEMDispatcherAsyncCallDefinitions::bindResponse(
    const Poco::AbstractDelegate<IPCReceiveMessagePayload>& handler) const
{
    return BindingFactory::makeBinding(_caller, NoCallbackID, handler, Poco::Optional<int>());
}

AsyncCallContext<const void*>::Ptr OEMDispatcherAsyncCallDefinitions::withAsyncResponse(
    const Poco::AbstractDelegate<AsyncResponsePayload<void>>& handler) const
{
    return BindingFactory::makeAsyncResponseBindingVoid(_caller, handler);
}

AsyncCallContext<void>::Ptr OEMDispatcherAsyncCallDefinitions::withAsyncResponse(
    const Poco::AbstractDelegate<SystemRequest_GetVINPayload>& handler) const
{
    return BindingFactory::makeAsyncResponseBinding<void>(_caller, SystemRequest_GetVIN, handler);
}

} // namespace OEMInterface
