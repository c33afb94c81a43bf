#pragma once

// Typed calls from the framework into the host. Every call runs the host
// functions of its slot on the caller's thread, in registration order, and
// has its answer when it returns; only log texts leave the caller's thread,
// through the log worker (Logging.h). The calls find their entries through
// getCallbacks and visit each entry through visitCall just before calling
// it, so other implementers of the two interfaces reuse the same code.
//
// There is no lock: host functions of one slot may run concurrently for
// different callers, and must be safe for that.

#include <cstdint>

#include <Poco/Thread.h>

#include "Logging.h"
#include "OEMDispatcherCallbackEntry.h"

namespace OEMInterface {

class OEMDispatcherSyncCallDefinitions : public IOEMDispatcher, public IVisitor {
public:
    // The instance id passed to the log functions of slots 2 and 3.
    static const int logMsgInstanceId = 0;

    OEMDispatcherSyncCallDefinitions();
    ~OEMDispatcherSyncCallDefinitions() override;
    OEMDispatcherSyncCallDefinitions(const OEMDispatcherSyncCallDefinitions&) = delete;
    OEMDispatcherSyncCallDefinitions& operator=(const OEMDispatcherSyncCallDefinitions&) = delete;

    void callSendEvent(SendEventType_t evt, const void* eventData);
    void callSendEventReadyForReceivingEvents();
    void callSendEventServiceRunningState(const WeXa_Ifc_ServiceRunningState_t& state);
    void callSendEventPerformanceMarkerEvent(const WeXa_Ifc_PerformanceMarkerEvent_t& marker);

    void callSyncRequest(uint32_t reqType, const void* requestData, void* responseData);
    void callSyncRequestGetPSKIdentityHint(WeXa_Ifc_IdentityHint_t* responseData);
    void callSyncRequestGetPSKClientIdentity(WeXa_Ifc_ClientIdentity_RequestByClient_t* responseData);
    void callSyncRequestGetPSKByClientIdentity(const WeXa_Ifc_ClientIdentity_t* requestData,
                                               WeXa_Ifc_PSKData_t* responseData);
    void callSyncRequestGetClientType(const WeXa_Ifc_PortTuple_t* requestData, WeXa_Ifc_ClientData_t* responseData);
    void callSyncRequestGetClientContext(const WeXa_Ifc_PortTuple_t* requestData,
                                         WeXa_Ifc_ClientContext_t* responseData);
    void callSyncRequestGetClientDeviceIdentification(const WeXa_Ifc_PortTuple_t* requestData,
                                                      WeXa_Ifc_ClientDeviceIdent_t* responseData);
    void callSyncRequestSystemRequest_GetRandomBytes(uint8_t* requestData, WeXa_Ifc_RandomBytes_t* responseData);
    void callSyncRequestSystemRequest_GetSystemUptime(WeXa_Ifc_SystemUptime_t* responseData);
    void callSyncRequestSystemRequest_GetVehicleTime(WeXa_Ifc_SystemVehicleTime_t* responseData);
    void callSyncRequestSystemRequest_ReadFile(const WeXa_Ifc_Filetype_t* requestData, WeXa_Ifc_File_t* responseData);
    void callSyncRequestSystemRequest_WriteFile(const WeXa_Ifc_File_t* requestData,
                                                WeXa_Ifc_Filestate_t* responseData);
    void callSyncRequestSystemRequest_GetExternalIP(WeXa_Ifc_IPAddress_t* responseData);

    // Success when at least one host function returned success; otherwise,
    // and with none registered, Fail.
    WeXa_NVM_Results_t callNVMCommand(WeXa_NVM_Command_t command, uint32_t nameSpace, uint32_t key, uint32_t length,
                                      uint8_t* buffer);
    Wexa_IPC_Results_t callIPCAcquireMessageBuffer(uint32_t minLength, uint8_t** messagePtr);
    Wexa_IPC_Results_t callIPCSendMessage(uint32_t targetAddress, uint32_t sourceAddress, uint32_t length,
                                          const uint8_t* message);

    void callLogBinary(WeXa_LOG_Levels_t level, const uint8_t* binaryData, uint32_t length);
    void callLogEvent(const char* serviceName, const char* l6proto, const char* ipAddr, uint16_t port);

    // Queues the text for the host's log functions and returns at once. A
    // null text, a stopped worker or a full queue queues nothing; it never
    // throws and never waits for the host.
    void callLogMessage(WeXa_LOG_Levels_t lvl, const char* msg) noexcept;

    // Texts dropped so far because the log queue was full.
    std::size_t droppedLogMessages() const { return m_messageHandler.droppedCount(); }

protected:
    void startMessageHandler();
    // Ends the worker thread for certain: waits up to 5000 ms, and then for
    // as long as a blocked host log function holds it, since the worker must
    // not be destroyed under a running thread.
    void shutdownMessageHandler();

private:
    void traceCall(const char* name);

    OEMLogMessageHandler m_messageHandler;
    Poco::Thread m_messageHandlerThread;
};

} // namespace OEMInterface
