/* The host header as a C11 host compiler sees it: every record's size and
 * field offsets, and every enumeration's width, pinned at compile time and
 * published for the C++ side to compare with its own view. */

#include <stddef.h>
#include <stdint.h>

#include "OEMInterfaceTypes.h"
#include "host_layout.h"

/* Builds two constant tables as a C compiler sees the host header, one of sizes and offsets and
   one of enumerator values, and hands each out with its element count. Layout rows carry a name
   made from the macro arguments, by which the C++ test looks them up. Enumerator values carry no
   name and are matched by position, so their order must stay in step with documented_values. The
   static assertions stop the build on a wrong width or offset before a test can run. */
#define FIELD(rec, field) {#rec "." #field, offsetof(rec, field)}
/* SIZE(WeXa_Ifc_File_t) gives the bare name with 24, FIELD(WeXa_Ifc_File_t, pData) gives
   "WeXa_Ifc_File_t.pData" with 8. The spelling used in the macro call is the lookup key, so it
   must equal the one in the C++ map. */
#define SIZE(rec) {#rec, sizeof(rec)}

/* C leaves an enumeration's width to the compiler as long as its values fit, so four bytes cannot
   be taken for granted at a binary boundary. */
_Static_assert(sizeof(CallbackID_t) == 4, "slot ids are 32 bits");
_Static_assert(sizeof(WeXa_LOG_Levels_t) == 4, "log levels are 32 bits");
_Static_assert(sizeof(WeXa_NVM_Results_t) == 4, "NVM results are 32 bits");
/* Converting -1 gives 0xFFFFFFFF in an unsigned 32-bit type and stays negative in a signed one, so
   the comparison tells them apart where a size check cannot. */
_Static_assert((CallbackID_t)-1 > 0, "slot ids are unsigned");

/* The ports start at 0 and 2 and the address at 8, which leaves eight bytes for the address in a
   total of 16. */
_Static_assert(sizeof(WeXa_Ifc_PortTuple_t) == 16, "");
_Static_assert(offsetof(WeXa_Ifc_PortTuple_t, peerAddress) == 8, "four bytes of padding before the address");
/* This record starts with its pointer, while WeXa_Ifc_IdentityHint_t and WeXa_Ifc_PSKData_t start
   with maxLength. Swapping the fields would leave the size at 16, so the offsets have to be
   checked. */
_Static_assert(offsetof(WeXa_Ifc_ClientIdentity_RequestByClient_t, pClientIdentity) == 0, "pointer first");
_Static_assert(offsetof(WeXa_Ifc_ClientIdentity_RequestByClient_t, maxLength) == 8, "then the capacity");
_Static_assert(offsetof(WeXa_Ifc_File_t, pData) == 8, "four bytes of padding after the type");

/* Row order is free because rows are looked up by name, but the row count must equal the size of
   the C++ map: a new record needs its rows in both places, and no name may appear twice.
   VehicleTime.pDateTime and VehicleTime.utc are both expected at offset 8, so the two share
   storage. */
static const struct host_layout_item c_layout[] = {
    SIZE(CallbackID_t),
    SIZE(CallbackRegistrationError_t),
    SIZE(SendEventType_t),
    SIZE(ReceiveEventType_t),
    SIZE(SecurityRequest_t),
    SIZE(SystemRequest_t),
    SIZE(WeXa_NVM_Command_t),
    SIZE(WeXa_NVM_Results_t),
    SIZE(Wexa_IPC_Results_t),
    SIZE(Wexa_IPC_States_t),
    SIZE(WeXa_LOG_Levels_t),
    SIZE(WeXa_Ifc_ClientType_t),
    SIZE(WeXa_Ifc_Filestate_t),
    SIZE(WeXa_Ifc_Filetype_t),
    SIZE(WeXa_Ifc_PerformanceMarkerEvent_t),
    FIELD(WeXa_Ifc_PerformanceMarkerEvent_t, event),
    SIZE(WeXa_Ifc_ServiceRunningState_t),
    FIELD(WeXa_Ifc_ServiceRunningState_t, State),
    SIZE(WeXa_Ifc_PortTuple_t),
    FIELD(WeXa_Ifc_PortTuple_t, hostPort),
    FIELD(WeXa_Ifc_PortTuple_t, peerPort),
    FIELD(WeXa_Ifc_PortTuple_t, peerAddress),
    SIZE(WeXa_Ifc_ClientData_t),
    FIELD(WeXa_Ifc_ClientData_t, clientType),
    FIELD(WeXa_Ifc_ClientData_t, internalClientId),
    SIZE(WeXa_Ifc_ClientContext_t),
    FIELD(WeXa_Ifc_ClientContext_t, userID),
    FIELD(WeXa_Ifc_ClientContext_t, groupID),
    FIELD(WeXa_Ifc_ClientContext_t, processID),
    SIZE(WeXa_Ifc_ClientDeviceIdent_t),
    FIELD(WeXa_Ifc_ClientDeviceIdent_t, maxLength),
    FIELD(WeXa_Ifc_ClientDeviceIdent_t, ClientDeviceIdent),
    SIZE(WeXa_Ifc_IdentityHint_t),
    FIELD(WeXa_Ifc_IdentityHint_t, maxLength),
    FIELD(WeXa_Ifc_IdentityHint_t, pIdentityHint),
    SIZE(WeXa_Ifc_ClientIdentity_RequestByClient_t),
    FIELD(WeXa_Ifc_ClientIdentity_RequestByClient_t, pClientIdentity),
    FIELD(WeXa_Ifc_ClientIdentity_RequestByClient_t, maxLength),
    SIZE(WeXa_Ifc_ClientIdentity_t),
    FIELD(WeXa_Ifc_ClientIdentity_t, pClientIdentity),
    SIZE(WeXa_Ifc_PSKData_t),
    FIELD(WeXa_Ifc_PSKData_t, maxLength),
    FIELD(WeXa_Ifc_PSKData_t, length),
    FIELD(WeXa_Ifc_PSKData_t, pKey),
    SIZE(WeXa_Ifc_IPAddress_t),
    FIELD(WeXa_Ifc_IPAddress_t, maxLength),
    FIELD(WeXa_Ifc_IPAddress_t, pIpAddress),
    SIZE(WeXa_Ifc_RandomBytes_t),
    FIELD(WeXa_Ifc_RandomBytes_t, pRandomBytes),
    FIELD(WeXa_Ifc_RandomBytes_t, numberOfRandomBytes),
    SIZE(WeXa_Ifc_SystemUptime_t),
    FIELD(WeXa_Ifc_SystemUptime_t, Uptime),
    SIZE(WeXa_Ifc_SystemVehicleTime_t),
    FIELD(WeXa_Ifc_SystemVehicleTime_t, type),
    FIELD(WeXa_Ifc_SystemVehicleTime_t, VehicleTime),
    FIELD(WeXa_Ifc_SystemVehicleTime_t, VehicleTime.pDateTime),
    FIELD(WeXa_Ifc_SystemVehicleTime_t, VehicleTime.utc),
    SIZE(WeXa_Ifc_File_t),
    FIELD(WeXa_Ifc_File_t, type),
    FIELD(WeXa_Ifc_File_t, pData),
    FIELD(WeXa_Ifc_File_t, fileSize),
    SIZE(WeXa_Ifc_VIN_t),
    FIELD(WeXa_Ifc_VIN_t, pVIN),
    FIELD(WeXa_Ifc_VIN_t, length),
    SIZE(WeXa_Ifc_EarlyShutdownWarningData_t),
    FIELD(WeXa_Ifc_EarlyShutdownWarningData_t, WarningState),
    SIZE(WeXa_Ifc_IPAdapter_t),
    FIELD(WeXa_Ifc_IPAdapter_t, pIPAddressOfAdapter),
    SIZE(WeXa_Ifc_ServiceDiscoveryInterface_t),
    FIELD(WeXa_Ifc_ServiceDiscoveryInterface_t, pInterfaceName),
    FIELD(WeXa_Ifc_ServiceDiscoveryInterface_t, pInterfaceIP),
    SIZE(WeXa_AsyncResponseError_t),
    FIELD(WeXa_AsyncResponseError_t, errorCode),
};

/* `count` must point to a writable size_t. It is filled here because the returned pointer no
   longer carries the array's length. The table has static storage, so the caller may keep the
   pointer and must not free it. */
const struct host_layout_item* host_layout_c11(size_t* count)
{
    *count = sizeof c_layout / sizeof c_layout[0];
    return c_layout;
}

/* Enumerator values as C sees them, in the order of host_layout_values. */
static const uint32_t c_values[] = {
    IPC_AcquireMessageBuffer_Callback_ID, IPC_SendMessage_Callback_ID, LOG_Message_Callback_ID,
    LOG_Binary_Callback_ID, LOG_Event_Callback_ID, NVM_Command_Callback_ID, REQUEST_SyncRequest_Callback_ID,
    REQUEST_AsyncRequest_Callback_ID, EVENT_SendEvent_Callback_ID, NVM_Result_ID, NVM_Change_ID,
    None, TypeError, Nullptr,
    ReadyForReceivingEvents, ServiceRunningState, PerformanceMarkerEvent,
    EarlyShutdownWarning, AddIPAdapter, RemoveIPAdapter, AddServiceDiscoveryInterface, RemoveServiceDiscoveryInterface,
    GetPSKIdentityHint, GetPSKClientIdentity, GetPSKByClientIdentity, GetClientData, GetClientContext,
    GetExternalClientDeviceIdentification,
    SystemRequest_GetRandomBytes, SystemRequest_GetSystemUptime, SystemRequest_GetVehicleTime, SystemRequest_GetVIN,
    SystemRequest_ReadFile, SystemRequest_WriteFile, SystemRequest_GetExternalIP,
    NVMCmd_Read, NVMCmd_Write, NVMCmd_Erase,
    NVM_Result_Success, NVM_Result_Fail, NVM_Result_Empty, NVM_Result_Corrupted,
    Wexa_IPC_Result_Success, Wexa_IPC_Result_Fail, Wexa_IPC_State_Unavailable, Wexa_IPC_State_Available,
    WeXa_Log_Level_All, WeXa_Log_Level_Trace, WeXa_Log_Level_Debug, WeXa_Log_Level_Normal, WeXa_Log_Level_Info,
    WeXa_Log_Level_Warning, WeXa_Log_Level_Error, WeXa_Log_Level_Fatal,
    UnknownClient, InternalClient, InternalClientSuperuser, ProxyAppClient, ContainerAppClient, SystemExternalClient,
    Filestate_Fail, Filestate_Success,
};

/* Follows the same contract as host_layout_c11. A value inserted in the middle shifts the later
   ones: the eleven slot ids fill indexes 0 to 10, None is at 11 and ReadyForReceivingEvents at 14. */
const uint32_t* host_values_c11(size_t* count)
{
    *count = sizeof c_values / sizeof c_values[0];
    return c_values;
}
