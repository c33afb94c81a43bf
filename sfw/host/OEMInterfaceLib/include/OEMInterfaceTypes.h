#ifndef OEMINTERFACE_OEMINTERFACETYPES_H
#define OEMINTERFACE_OEMINTERFACETYPES_H

/*
 * The types that cross the boundary between the service framework and the
 * host process that loads it. Host code is compiled against this header, in
 * C or C++, so it is plain C: names, values, field order and widths are the
 * contract. Layout is the LP64 C ABI with natural alignment; the padding
 * named in the comments is what that ABI inserts, written out so that a
 * reader sees it.
 *
 * Every enumeration is 32 bits unsigned. C++ fixes that with an underlying
 * type (so that values such as 0xFFFFFFFF, "no slot", stay in range and the
 * size never depends on the enumerators); a C compiler picks unsigned int
 * for these non-negative enumerators, which has the same size and layout.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define WEXA_ENUM32 : uint32_t
extern "C" {
#else
#define WEXA_ENUM32
#endif

/* Callback slots under which the host registers its functions. */
typedef enum WEXA_ENUM32 {
    IPC_AcquireMessageBuffer_Callback_ID = 0,
    IPC_SendMessage_Callback_ID = 1,
    LOG_Message_Callback_ID = 2,
    LOG_Binary_Callback_ID = 3,
    LOG_Event_Callback_ID = 4,
    NVM_Command_Callback_ID = 5,
    REQUEST_SyncRequest_Callback_ID = 6,
    REQUEST_AsyncRequest_Callback_ID = 7,
    EVENT_SendEvent_Callback_ID = 8,
    /* No host function is called under these two; they name the inputs of
     * NVM-result and NVM-change bindings. */
    NVM_Result_ID = 9,
    NVM_Change_ID = 10
} CallbackID_t;

/* Result of registering and removing a host function. */
typedef enum WEXA_ENUM32 {
    None = 0,
    TypeError = 1, /* declared for the host; never returned */
    Nullptr = 2
} CallbackRegistrationError_t;

/* Events from the framework to the host. */
typedef enum WEXA_ENUM32 {
    ReadyForReceivingEvents = 1000,
    ServiceRunningState = 1001,
    PerformanceMarkerEvent = 1002
} SendEventType_t;

/* Events from the host to the framework. */
typedef enum WEXA_ENUM32 {
    EarlyShutdownWarning = 500,
    AddIPAdapter = 501,
    RemoveIPAdapter = 502,
    AddServiceDiscoveryInterface = 504,
    RemoveServiceDiscoveryInterface = 505
} ReceiveEventType_t;

/* Security requests, answered at once through the synchronous-request slot. */
typedef enum WEXA_ENUM32 {
    GetPSKIdentityHint = 2000,
    GetPSKClientIdentity = 2001,
    GetPSKByClientIdentity = 2002,
    GetClientData = 2003,
    GetClientContext = 2004,
    GetExternalClientDeviceIdentification = 2005
} SecurityRequest_t;

/* System requests; GetVIN is asked for only asynchronously. */
typedef enum WEXA_ENUM32 {
    SystemRequest_GetRandomBytes = 3000,
    SystemRequest_GetSystemUptime = 3001,
    SystemRequest_GetVehicleTime = 3002,
    SystemRequest_GetVIN = 3003,
    SystemRequest_ReadFile = 3004,
    SystemRequest_WriteFile = 3005,
    SystemRequest_GetExternalIP = 3006
} SystemRequest_t;

typedef enum _tag_nvm_cmd WEXA_ENUM32 {
    NVMCmd_Read = 0,
    NVMCmd_Write = 1,
    NVMCmd_Erase = 2
} WeXa_NVM_Command_t;

typedef enum _tag_WeXa_nvm_results WEXA_ENUM32 {
    NVM_Result_Success = 0,
    NVM_Result_Fail = 1,
    NVM_Result_Empty = 2,
    NVM_Result_Corrupted = 3
} WeXa_NVM_Results_t;

typedef enum _tag_wexa_ipc_results WEXA_ENUM32 {
    Wexa_IPC_Result_Success = 0,
    Wexa_IPC_Result_Fail = 1
} Wexa_IPC_Results_t;

typedef enum _tag_wexa_ipc_states WEXA_ENUM32 {
    Wexa_IPC_State_Unavailable = 0,
    Wexa_IPC_State_Available = 1
} Wexa_IPC_States_t;

/* Host log levels: higher is more severe, 32 apart. */
typedef enum _tag_wexa_log_levels WEXA_ENUM32 {
    WeXa_Log_Level_All = 0,
    WeXa_Log_Level_Trace = 32,
    WeXa_Log_Level_Debug = 64,
    WeXa_Log_Level_Normal = 96,
    WeXa_Log_Level_Info = 128,
    WeXa_Log_Level_Warning = 160,
    WeXa_Log_Level_Error = 192,
    WeXa_Log_Level_Fatal = 224
} WeXa_LOG_Levels_t;

typedef enum WEXA_ENUM32 {
    UnknownClient = 0,
    InternalClient = 1,
    InternalClientSuperuser = 2,
    ProxyAppClient = 3,
    ContainerAppClient = 4,
    SystemExternalClient = 5
} WeXa_Ifc_ClientType_t;

typedef enum WEXA_ENUM32 {
    Filestate_Fail = 0,
    Filestate_Success = 1
} WeXa_Ifc_Filestate_t;

/* A file-kind code that the host defines. */
typedef uint32_t WeXa_Ifc_Filetype_t;

/*
 * Records. "Filled by the framework" fields are set before the call, "filled
 * by the host" ones during it. Every pointer handed to the host is valid only
 * during the call; the host copies what it keeps, and so does the framework
 * with the records of host events.
 */

typedef struct {
    const char* event; /* the marker text */
} WeXa_Ifc_PerformanceMarkerEvent_t;

typedef struct {
    uint8_t State; /* 1: the service runs */
} WeXa_Ifc_ServiceRunningState_t;

typedef struct {
    const uint16_t hostPort; /* local port the client connected to */
    const uint16_t peerPort;
    /* 4 bytes padding */
    const char* const peerAddress; /* client's IP address as text */
} WeXa_Ifc_PortTuple_t;

typedef struct {
    WeXa_Ifc_ClientType_t clientType;
    uint32_t internalClientId;
} WeXa_Ifc_ClientData_t;

typedef struct {
    uint32_t userID;
    uint32_t groupID;
    uint32_t processID;
} WeXa_Ifc_ClientContext_t;

typedef struct {
    const uint32_t maxLength; /* capacity of the buffer in bytes */
    /* 4 bytes padding */
    char* const ClientDeviceIdent;
} WeXa_Ifc_ClientDeviceIdent_t;

typedef struct {
    const uint32_t maxLength;
    /* 4 bytes padding */
    char* const pIdentityHint;
} WeXa_Ifc_IdentityHint_t;

/* Unlike the other buffer records, the pointer comes first. */
typedef struct {
    char* const pClientIdentity;
    const uint32_t maxLength;
    /* 4 bytes padding */
} WeXa_Ifc_ClientIdentity_RequestByClient_t;

typedef struct {
    const char* const pClientIdentity;
} WeXa_Ifc_ClientIdentity_t;

typedef struct {
    const uint32_t maxLength;
    uint32_t length; /* key bytes written by the host; binary, not text */
    uint8_t* const pKey;
} WeXa_Ifc_PSKData_t;

typedef struct {
    uint32_t maxLength;
    /* 4 bytes padding */
    char* const pIpAddress;
} WeXa_Ifc_IPAddress_t;

typedef struct {
    const uint8_t* const pRandomBytes;
    const uint8_t numberOfRandomBytes;
    /* 7 bytes padding */
} WeXa_Ifc_RandomBytes_t;

typedef struct {
    const uint64_t Uptime;
} WeXa_Ifc_SystemUptime_t;

typedef struct {
    const uint8_t type; /* kind of value in VehicleTime, the host's code */
    /* 7 bytes padding */
    union {
        const char* const pDateTime;
        const uint32_t utc;
    } VehicleTime;
} WeXa_Ifc_SystemVehicleTime_t;

typedef struct {
    WeXa_Ifc_Filetype_t type;
    /* 4 bytes padding */
    const uint8_t* pData;
    size_t fileSize;
} WeXa_Ifc_File_t;

typedef struct {
    const char* const pVIN;
    const uint8_t length;
    /* 7 bytes padding */
} WeXa_Ifc_VIN_t;

typedef struct {
    uint8_t WarningState;
} WeXa_Ifc_EarlyShutdownWarningData_t;

typedef struct {
    char* pIPAddressOfAdapter;
} WeXa_Ifc_IPAdapter_t;

typedef struct {
    const char* pInterfaceName;
    const char* pInterfaceIP;
} WeXa_Ifc_ServiceDiscoveryInterface_t;

typedef struct {
    uint8_t errorCode;
} WeXa_AsyncResponseError_t;

/*
 * Host function types, one per slot. The first argument is always the
 * context the host registered with the function, unchanged.
 */
typedef Wexa_IPC_Results_t (*OEM_IPC_AcquireMessageBuffer_Callback)(const void* context, uint32_t minLength,
                                                                     uint8_t** messagePtr);
typedef Wexa_IPC_Results_t (*OEM_IPC_SendMessage_Callback)(const void* context, uint32_t targetAddress,
                                                            uint32_t sourceAddress, uint32_t length,
                                                            const uint8_t* message);
/* The framework passes a fixed format with one string conversion and the
 * text as its argument, so the text is never read as a format. */
typedef void (*OEM_LOG_Message_Callback)(const void* context, uint32_t instanceId, WeXa_LOG_Levels_t level,
                                         const char* format, ...);
typedef void (*OEM_LOG_Binary_Callback)(const void* context, uint32_t instanceId, WeXa_LOG_Levels_t level,
                                        const uint8_t* binaryData, uint32_t length);
typedef void (*OEM_LOG_Event_Callback)(const void* context, const char* serviceName, const char* l6proto,
                                       const char* ipAddr, uint16_t port);
typedef WeXa_NVM_Results_t (*OEM_NVM_Command_Callback)(const void* context, WeXa_NVM_Command_t command,
                                                        uint32_t nameSpace, uint32_t key, uint32_t length,
                                                        uint8_t* buffer);
typedef void (*OEM_REQUEST_SyncRequest_Callback)(const void* context, uint32_t reqType, const void* requestData,
                                                 void* responseData);
/* Sends a request whose answer the host delivers later, with the same type
 * and request id, through the asynchronous-response entry. Returns before
 * the answer exists. */
typedef void (*OEM_REQUEST_AsyncRequest_Callback)(const void* context, uint32_t reqType, uint32_t requestId,
                                                  const void* requestData);
typedef void (*OEM_EVENT_SendEvent_Callback)(const void* context, SendEventType_t evt, const void* eventData);

#ifdef __cplusplus
}
#endif

#undef WEXA_ENUM32

#endif
