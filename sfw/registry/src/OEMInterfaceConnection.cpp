// The seven entry points that work whether or not the registry runs: the
// version record, the log level, the host's callbacks and the host's
// asynchronous input, all on the library's own dispatcher.

#include "sfw/registry/OEMInterfaceConnection.h"

#include "EntryGuard.h"
#include "RegistryDispatcher.h"
#include "RegistryLog.h"
#include "RegistryVersion.h"
#include "sfw/util/OEMBridge.h"

#include <string>

using sfw_registry::guardedEntry;

extern "C" {

uint8_t WeXa_SR_Get_Version(WeXa_VersionInfo_t* out_versionInfo)
{
    if (out_versionInfo == nullptr) {
        return 0;
    }
    return guardedEntry("WeXa_SR_Get_Version", uint8_t{0}, [&] {
        const Wexa::ServiceRegistry::ServiceRegistryVersionInfo version;
        *out_versionInfo = version.getVersionInfo();
        return uint8_t{1};
    });
}

void WeXa_SR_Set_LogLevel(WeXa_LOG_Levels_t logLevel)
{
    guardedEntry("WeXa_SR_Set_LogLevel", [&] {
        int priority = 0;
        if (Wexa::AbstractOEMBridge::priorityOf(static_cast<uint32_t>(logLevel), priority)) {
            Logging::Log::SetLogLevel(static_cast<Poco::Message::Priority>(priority),
                                      Logging::Log::getComponentIdent_SR());
        }
    });
}

CallbackRegistrationError_t WeXa_SR_Register_Callback(const void* context, CallbackID_t id, const void* callback)
{
    // Only a failure to create the dispatcher ends in the fallback; nothing was stored then.
    return guardedEntry("WeXa_SR_Register_Callback", Nullptr,
                        [&] { return serviceRegistryServiceOEMDispatcher()->registerCallback(id, context, callback); });
}

void WeXa_SR_EVENT_ReceiveEvent(ReceiveEventType_t evt, const void* eventData)
{
    guardedEntry("WeXa_SR_EVENT_ReceiveEvent", [&] {
        Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = serviceRegistryServiceOEMDispatcher();
        SFW_REGISTRY_LOG(Poco::Message::PRIO_TRACE,
                         "ServiceRegistry received EVENT " + std::to_string(static_cast<uint32_t>(evt)) + ".");
        OEMInterface::ReceiveEventPayload<void> payload{evt, eventData};
        dispatcher->ReceiveEventReceived.notify(dispatcher.get(), payload);
    });
}

void WeXa_SR_REQUEST_AsyncResponse(uint32_t req, uint32_t id, const void* responseData,
                                   WeXa_AsyncResponseError_t error)
{
    guardedEntry("WeXa_SR_REQUEST_AsyncResponse", [&] {
        Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = serviceRegistryServiceOEMDispatcher();
        OEMInterface::AsyncResponsePayload<void> payload;
        payload.requestType = req;
        payload.id = id;
        // The payload type is shared with the other libraries; the data stays the host's.
        payload.responseData = const_cast<void*>(responseData);
        payload.error = error;
        dispatcher->AsyncResponseReceived.notify(dispatcher.get(), payload);
    });
}

}  // extern "C"

void WeXa_SR_NVM_Result(WeXa_NVM_Command_t command, WeXa_NVM_Results_t result, uint32_t name_space, uint32_t key,
                        uint32_t length, uint8_t* buffer)
{
    guardedEntry("WeXa_SR_NVM_Result", [&] {
        Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = serviceRegistryServiceOEMDispatcher();
        OEMInterface::NVMResultPayload payload{command, result, name_space, key, length, buffer};
        dispatcher->NVMResultReceived.notify(dispatcher.get(), payload);
    });
}

void WeXa_SR_NVM_Change(uint32_t name_space, uint32_t key)
{
    guardedEntry("WeXa_SR_NVM_Change", [&] {
        Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = serviceRegistryServiceOEMDispatcher();
        OEMInterface::NVMChangePayload payload{name_space, key};
        dispatcher->NVMChangeReceived.notify(dispatcher.get(), payload);
    });
}
