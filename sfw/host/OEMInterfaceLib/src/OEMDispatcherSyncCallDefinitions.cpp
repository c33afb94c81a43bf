#include "OEMDispatcherSyncCallDefinitions.h"

#include <Poco/Stopwatch.h>

namespace OEMInterface {
namespace {

using Logger = Scoped_logger<OEMDispatcherSyncCallDefinitions>;

float elapsedMs(const Poco::Stopwatch& watch)
{
    return static_cast<float>(watch.elapsed()) / 1000.0f;
}

// Runs `call(entry)` for each entry of the slot, in list order. The entry is
// copied before it is visited and called: a visit may point the copy's call
// context at a request binding, which must not stay in the registry, and a
// host function that changes the slot's list must not pull the entry from
// under the loop.
template <typename Call>
void forEachEntry(IOEMDispatcher& registry, IVisitor& visitor, CallbackID_t slot, Call&& call)
{
    const CallbacksContainer_t& entries = registry.getCallbacks(slot);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CallbackEntry_t entry = entries[i];
        visitor.visitCall(entry);
        call(entry);
    }
}

} // namespace

OEMDispatcherSyncCallDefinitions::OEMDispatcherSyncCallDefinitions()
{
    startMessageHandler();
}

OEMDispatcherSyncCallDefinitions::~OEMDispatcherSyncCallDefinitions()
{
    shutdownMessageHandler();
}

void OEMDispatcherSyncCallDefinitions::startMessageHandler()
{
    m_messageHandler.open();
    m_messageHandlerThread.start(m_messageHandler);
}

void OEMDispatcherSyncCallDefinitions::shutdownMessageHandler()
{
    if (!m_messageHandlerThread.isRunning()) {
        return;
    }
    m_messageHandler.shutdown();
    // The worker ends after the text it delivers: past 5000 ms only a host
    // log function that does not return holds it, and the worker may not
    // be destroyed, nor the library left, under it.
    if (!m_messageHandlerThread.tryJoin(5000)) {
        m_messageHandlerThread.join();
    }
}

void OEMDispatcherSyncCallDefinitions::traceCall(const char* name)
{
    Logger(WeXa_Log_Level_Trace, this).stream() << "Calling sync OEM callback '" << name << "'.";
}

void OEMDispatcherSyncCallDefinitions::callSendEvent(SendEventType_t evt, const void* eventData)
{
    forEachEntry(*this, *this, EVENT_SendEvent_Callback_ID, [&](const CallbackEntry_t& entry) {
        Poco::Stopwatch watch;
        watch.start();
        entry.getCallbackTyped<OEM_EVENT_SendEvent_Callback>()(entry.context, evt, eventData);
        watch.stop();
        Logger(WeXa_Log_Level_Info, this).stream()
            << "callSendEvent - OEM callSendEvent callback for eventType " << static_cast<uint32_t>(evt)
            << " - dt: " << elapsedMs(watch) << " ms";
    });
}

void OEMDispatcherSyncCallDefinitions::callSendEventReadyForReceivingEvents()
{
    traceCall("EventReadyForReceivingEvents");
    callSendEvent(ReadyForReceivingEvents, nullptr);
}

void OEMDispatcherSyncCallDefinitions::callSendEventServiceRunningState(const WeXa_Ifc_ServiceRunningState_t& state)
{
    traceCall("EventServiceRunningState");
    callSendEvent(ServiceRunningState, &state);
}

void OEMDispatcherSyncCallDefinitions::callSendEventPerformanceMarkerEvent(
    const WeXa_Ifc_PerformanceMarkerEvent_t& marker)
{
    traceCall("PerformanceMarkerEvent");
    callSendEvent(PerformanceMarkerEvent, &marker);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequest(uint32_t reqType, const void* requestData, void* responseData)
{
    forEachEntry(*this, *this, REQUEST_SyncRequest_Callback_ID, [&](const CallbackEntry_t& entry) {
        Poco::Stopwatch watch;
        watch.start();
        entry.getCallbackTyped<OEM_REQUEST_SyncRequest_Callback>()(entry.context, reqType, requestData,
                                                                   responseData);
        watch.stop();
        Logger(WeXa_Log_Level_Info, this).stream() << "callSyncRequest - OEM callSyncRequest callback for type "
                                                   << reqType << " - dt: " << elapsedMs(watch) << " ms";
    });
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestGetPSKIdentityHint(WeXa_Ifc_IdentityHint_t* responseData)
{
    traceCall("GetPSKIdentityHint");
    callSyncRequest(GetPSKIdentityHint, nullptr, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestGetPSKClientIdentity(
    WeXa_Ifc_ClientIdentity_RequestByClient_t* responseData)
{
    traceCall("GetPSKClientIdentity");
    callSyncRequest(GetPSKClientIdentity, nullptr, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestGetPSKByClientIdentity(const WeXa_Ifc_ClientIdentity_t* requestData,
                                                                             WeXa_Ifc_PSKData_t* responseData)
{
    traceCall("GetPSKByClientIdentity");
    callSyncRequest(GetPSKByClientIdentity, requestData, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestGetClientType(const WeXa_Ifc_PortTuple_t* requestData,
                                                                    WeXa_Ifc_ClientData_t* responseData)
{
    traceCall("GetClientData");
    callSyncRequest(GetClientData, requestData, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestGetClientContext(const WeXa_Ifc_PortTuple_t* requestData,
                                                                       WeXa_Ifc_ClientContext_t* responseData)
{
    traceCall("GetClientContext");
    callSyncRequest(GetClientContext, requestData, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestGetClientDeviceIdentification(
    const WeXa_Ifc_PortTuple_t* requestData, WeXa_Ifc_ClientDeviceIdent_t* responseData)
{
    traceCall("GetExternalClientDeviceIdentification");
    callSyncRequest(GetExternalClientDeviceIdentification, requestData, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestSystemRequest_GetRandomBytes(uint8_t* requestData,
                                                                                   WeXa_Ifc_RandomBytes_t* responseData)
{
    traceCall("SystemRequest_GetRandomBytes");
    callSyncRequest(SystemRequest_GetRandomBytes, requestData, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestSystemRequest_GetSystemUptime(
    WeXa_Ifc_SystemUptime_t* responseData)
{
    traceCall("SystemRequest_GetSystemUptime");
    callSyncRequest(SystemRequest_GetSystemUptime, nullptr, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestSystemRequest_GetVehicleTime(
    WeXa_Ifc_SystemVehicleTime_t* responseData)
{
    traceCall("SystemRequest_GetVehicleTime");
    callSyncRequest(SystemRequest_GetVehicleTime, nullptr, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestSystemRequest_ReadFile(const WeXa_Ifc_Filetype_t* requestData,
                                                                             WeXa_Ifc_File_t* responseData)
{
    traceCall("SystemRequest_ReadFile");
    callSyncRequest(SystemRequest_ReadFile, requestData, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestSystemRequest_WriteFile(const WeXa_Ifc_File_t* requestData,
                                                                              WeXa_Ifc_Filestate_t* responseData)
{
    traceCall("SystemRequest_WriteFile");
    callSyncRequest(SystemRequest_WriteFile, requestData, responseData);
}

void OEMDispatcherSyncCallDefinitions::callSyncRequestSystemRequest_GetExternalIP(WeXa_Ifc_IPAddress_t* responseData)
{
    traceCall("SystemRequest_GetExternalIP");
    callSyncRequest(SystemRequest_GetExternalIP, nullptr, responseData);
}

WeXa_NVM_Results_t OEMDispatcherSyncCallDefinitions::callNVMCommand(WeXa_NVM_Command_t command, uint32_t nameSpace,
                                                                    uint32_t key, uint32_t length, uint8_t* buffer)
{
    traceCall("NVMCommand");
    WeXa_NVM_Results_t result = NVM_Result_Fail;
    forEachEntry(*this, *this, NVM_Command_Callback_ID, [&](const CallbackEntry_t& entry) {
        Poco::Stopwatch watch;
        watch.start();
        const WeXa_NVM_Results_t one = entry.getCallbackTyped<OEM_NVM_Command_Callback>()(
            entry.context, command, nameSpace, key, length, buffer);
        watch.stop();
        Logger(WeXa_Log_Level_Info, this).stream()
            << "callNVMCommand - OEM callNVMCommand callback - dt: " << elapsedMs(watch) << " ms";
        if (one == NVM_Result_Success) {
            result = NVM_Result_Success;
        }
    });
    return result;
}

Wexa_IPC_Results_t OEMDispatcherSyncCallDefinitions::callIPCAcquireMessageBuffer(uint32_t minLength,
                                                                                 uint8_t** messagePtr)
{
    traceCall("IPCAcquireMessageBuffer");
    Wexa_IPC_Results_t result = Wexa_IPC_Result_Fail;
    forEachEntry(*this, *this, IPC_AcquireMessageBuffer_Callback_ID, [&](const CallbackEntry_t& entry) {
        if (entry.getCallbackTyped<OEM_IPC_AcquireMessageBuffer_Callback>()(entry.context, minLength, messagePtr) ==
            Wexa_IPC_Result_Success) {
            result = Wexa_IPC_Result_Success;
        }
    });
    return result;
}

Wexa_IPC_Results_t OEMDispatcherSyncCallDefinitions::callIPCSendMessage(uint32_t targetAddress, uint32_t sourceAddress,
                                                                        uint32_t length, const uint8_t* message)
{
    traceCall("IPCSendMessage");
    Wexa_IPC_Results_t result = Wexa_IPC_Result_Fail;
    forEachEntry(*this, *this, IPC_SendMessage_Callback_ID, [&](const CallbackEntry_t& entry) {
        if (entry.getCallbackTyped<OEM_IPC_SendMessage_Callback>()(entry.context, targetAddress, sourceAddress,
                                                                   length, message) == Wexa_IPC_Result_Success) {
            result = Wexa_IPC_Result_Success;
        }
    });
    return result;
}

void OEMDispatcherSyncCallDefinitions::callLogBinary(WeXa_LOG_Levels_t level, const uint8_t* binaryData,
                                                     uint32_t length)
{
    traceCall("LogBinary");
    forEachEntry(*this, *this, LOG_Binary_Callback_ID, [&](const CallbackEntry_t& entry) {
        entry.getCallbackTyped<OEM_LOG_Binary_Callback>()(entry.context, logMsgInstanceId, level, binaryData, length);
    });
}

void OEMDispatcherSyncCallDefinitions::callLogEvent(const char* serviceName, const char* l6proto, const char* ipAddr,
                                                    uint16_t port)
{
    traceCall("LogEvent");
    forEachEntry(*this, *this, LOG_Event_Callback_ID, [&](const CallbackEntry_t& entry) {
        entry.getCallbackTyped<OEM_LOG_Event_Callback>()(entry.context, serviceName, l6proto, ipAddr, port);
    });
}

void OEMDispatcherSyncCallDefinitions::callLogMessage(WeXa_LOG_Levels_t lvl, const char* msg) noexcept
{
    if (msg == nullptr || !m_messageHandler.isRunning()) {
        return;
    }
    try {
        Poco::AutoPtr<OEMLogMsg> message(new OEMLogMsg(msg, lvl, getCallbacks(LOG_Message_Callback_ID)));
        m_messageHandler.enqueueMessage(message);
    } catch (...) {
        // Out of memory: the text is lost, the caller goes on.
    }
}

} // namespace OEMInterface
