#pragma once

// The messages exchanged with the vehicle-bus software over the host's IPC
// callbacks: a 12-byte header (id, handle, an 8-byte parameter record whose
// variant the id chooses) and an optional payload. Multi-byte fields are in
// the processor's byte order; the records below are laid out as on the wire.

#include <cstddef>
#include <cstdint>

enum __tag_trivan_internal_message : uint16_t {
  Trivan_Message_UNDEFINED = 0,
  Trivan_Message_ZRB_Indication = 1,
  Trivan_Message_ZRB_Error = 2,
  Trivan_Message_ZRB_Acknowledge = 3,
  Trivan_Message_ZRB_Request = 4,
  Trivan_Message_ZRB_Result = 0x4004,
  Trivan_Message_CAN = 5,
  Trivan_Message_CAN_SEND = 0x4005,
  Trivan_Message_EVENT = 6,
  Trivan_Message_ALIVE_IND = 7,
  Trivan_Message_ZRB_LSGEVENT_REQ = 8,
  Trivan_Message_ZRB_LSGEVENT_IND = 9,
  Trivan_Message_RegisterReceiver = 0xE001,
  Trivan_Message_RegisterReceiver_CNF = 0xE002,
  Trivan_Message_UnRegisterReceiver = 0xE003,
  Trivan_Message_UnRegisterReceiver_CNF = 0xE004,
  Trivan_Message_MAX = 0xFFFF,
};
typedef __tag_trivan_internal_message Trivan_Message_t;

enum ZrbDataType_t : uint8_t {
  ZrbDataType_UInt8 = 0,
  ZrbDataType_UInt16 = 1,
  ZrbDataType_UInt32 = 2,
  ZrbDataType_Array = 3,
  ZrbDataType_Error = 4,
  ZrbDataType_Acknowledge = 5,
  ZrbDataType_Status = 6,
  ZrbDataType_Void = 127,
};

enum ZrbRequest_t : uint8_t {
  ZrbReq_DataSetGet = 0,
  ZrbReq_DataSet = 1,
  ZrbReq_DataGet = 2,
  ZrbReq_Data = 3,
  ZrbReq_Changed = 4,
  ZrbReq_Start = 5,
  ZrbReq_StartResult = 6,
  ZrbReq_Abort = 7,
  ZrbReq_Processing = 8,
  ZrbReq_Result = 9,
  ZrbReq_DataAck = 10,
  ZrbReq_Ack = 11,
  ZrbReq_Invalid = 31,
};

enum ZrbIndication_t : uint8_t {
  ZrbInd_Data = 0,
  ZrbInd_Reset = 1,
  ZrbInd_DataAck = 2,
  ZrbInd_Result = 3,
  ZrbInd_Processing = 4,
  ZrbInd_Changed = 5,
  ZrbInd_DataSetGet = 6,
  ZrbInd_DataSet = 7,
  ZrbInd_DataGet = 8,
  ZrbInd_Ack = 9,
  ZrbInd_Processing_CNF = 10,
  ZrbInd_Start = 11,
  ZrbInd_StartResult = 12,
  ZrbInd_Abort = 13,
  ZrbInd_Invalid = 31,
};

enum ZrbError_t : uint8_t {
  ZrbErr_OK = 0,
  ZrbErr_IllegalSequence = 18,
  ZrbErr_SequenceNumber = 19,
  ZrbErr_TimeoutSegmentation = 20,
  ZrbErr_OversizeSegmentation = 21,
  ZrbErr_BadDataLength = 22,
  ZrbErr_ReceivedDataLost = 23,
  ZrbErr_TimeoutHeartbeat = 33,
  ZrbErr_RetryNotSuccessful = 34,
  ZrbErr_Busy = 35,
  ZrbErr_RequestTimeout = 36,
  ZrbErr_IncompatibleProtocolVersion = 50,
  ZrbErr_IncompatibleDataSpecification = 51,
  ZrbErr_CacheInvalid = 52,
  ZrbErr_InvalidState = 53,
  ZrbErr_CacheNotAvailable = 54,
  ZrbErr_InvalidArg = 55,
  ZrbErr_ProcessingTimeout = 56,
  ZrbErr_GetAllMessageCorrupted = 57,
  ZrbErr_SendBufferNotInitialized = 58,
  AppErr_OutOfRange = 65,
  AppErr_TemporaryNotAvailable = 66,
  AppErr_MaxDatalengthExceeded = 67,
  AppErr_UnitMismatch = 68,
  AppErr_Parameter_Mismatch = 69,
  AppErr_InvalidArgument = 70,
  AppErr_FailedToCreateNewListMember = 71,
  AppErr_MethodAborted = 80,
  AppErr_Unknown = 128,
  AppErr_DataInvalid = 131,
  AppErr_NoNetwork = 137,
  AppErr_NotRegistered_EmergencyCallOnly = 139,
  AppErr_NoRedialnumber = 143,
  AppErr_ActiveCallPresent_Dialing = 144,
  AppErr_HeldCallPresent = 145,
  AppErr_NoCall = 147,
  AppErr_NoCallRelatedToCallID = 148,
  AppErr_NoActiveCall = 149,
  AppErr_NoCallOnHold = 150,
  AppErr_NoIncomingCall = 151,
  AppErr_NoConference = 154,
  AppErr_NoMemberOfConference = 155,
  AppErr_MaximumNumberForMembersOfConferenceReached = 156,
  AppErr_NotSupportedByMobilePhone_HFP = 160,
  AppErr_NoHeadsetConnected = 161,
  AppErr_NoPairedHeadset = 162,
};

enum ZrbLsgEvents_t : uint8_t {
  ZrbLsgEvent_Reset = 0,
  ZrbLsgEvent_Shutdown = 1,
  ZrbLsgEvent_ConfigValid = 2,
  ZrbLsgEvent_CacheValid = 3,
  ZrbLsgEvent_RemoteNetworkActive = 4,
  ZrbLsgEvent_Error = 5,
};

struct MsgParamZRBInd_t {
  uint8_t lsgId;
  uint8_t fctId;
  uint8_t aeIndication;
  uint8_t zrbDataType;
};
struct MsgParamZRBReq_t {
  uint8_t lsgId;
  uint8_t fctId;
  uint8_t aeRequest;
  uint8_t zrbDataType;
};
struct MsgParamZRBAck_t {
  uint8_t lsgId;
  uint8_t fctId;
  uint8_t aeAcknowledge;
  uint8_t zrbDataType;
};
struct MsgParamZRBErr_t {
  uint8_t lsgId;
  uint8_t fctId;
  uint8_t aeErrorCode;
  uint8_t zrbDataType;
};
struct MsgParamZRBRes_t {
  uint8_t lsgId;
  uint8_t fctId;
  uint8_t origReq;
  uint8_t zrbDataType;
  uint8_t result;
};
typedef struct _tag_MsgParamCAN {
  uint32_t canMsgId;
  uint8_t nwChannel;
  uint8_t aeIndication;
} MsgParamCAN_t;
struct Trivan_SystemEvent_t {
  uint16_t eventCode;
};
typedef struct _tag_msg_param_alive {
  uint8_t lsgId;
} MsgParamAlive_t;
struct MsgParamRegister_t {
  uint16_t msgId;
  uint32_t filter;
};
struct MsgParamLsgEvent_t {
  uint8_t lsgId;
  uint8_t lsgEventCode;
  uint8_t lsgEventState;
};

// Bytes a variant does not cover carry no data and go out as zero: build a
// record value-initialised (`Trivan_MessageParam_t param{};`).
union Trivan_MessageParam_t {
  uint8_t raw[8];
  union {
    MsgParamZRBInd_t Ind;
    MsgParamZRBReq_t Req;
    MsgParamZRBAck_t Ack;
    MsgParamZRBErr_t Err;
    MsgParamZRBRes_t Result;
  } ZRB;
  MsgParamCAN_t CAN;
  Trivan_SystemEvent_t Event;
  MsgParamAlive_t Alive;
  MsgParamRegister_t Register;
  MsgParamLsgEvent_t LsgEvent;
};

typedef struct _tag_Trivan_internalMsgHeader {
  uint16_t msgId;
  uint16_t msgHandle;
  Trivan_MessageParam_t msgParam;
} Trivan_MessageHeader_t;

static_assert(sizeof(Trivan_MessageParam_t) == 8, "parameter record layout");
static_assert(sizeof(Trivan_MessageHeader_t) == 12, "header layout");
static_assert(sizeof(MsgParamCAN_t) == 8, "CAN record layout");
static_assert(sizeof(MsgParamRegister_t) == 8 && offsetof(MsgParamRegister_t, filter) == 4, "register record layout");
