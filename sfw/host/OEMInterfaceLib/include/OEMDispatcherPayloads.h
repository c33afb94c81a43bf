#pragma once

// The payloads of the dispatcher's events: plain records handed to handlers
// by reference. Every pointer inside points to data of whoever raised the
// input (in the end the host) and is valid only while the delivery runs; a
// handler that needs the data later copies it.

#include <cstdint>

#include "OEMInterfaceTypes.h"

namespace OEMInterface {

template <typename T>
struct ReceiveEventPayload;

template <>
struct ReceiveEventPayload<void> {
    ReceiveEventType_t evt;
    const void* eventData;
};

template <typename T>
struct ReceiveEventPayload {
    ReceiveEventPayload() : evt(), eventData(nullptr) {}
    ReceiveEventPayload(const ReceiveEventPayload<void>& other)
        : evt(other.evt), eventData(static_cast<const T*>(other.eventData))
    {
    }
    ReceiveEventPayload& operator=(const ReceiveEventPayload<void>& other)
    {
        evt = other.evt;
        eventData = static_cast<const T*>(other.eventData);
        return *this;
    }

    ReceiveEventType_t evt;
    const T* eventData;
};

struct EarlyShutdownWarningPayload : ReceiveEventPayload<WeXa_Ifc_EarlyShutdownWarningData_t> {
    explicit EarlyShutdownWarningPayload(const ReceiveEventPayload<void>& other) : ReceiveEventPayload(other) {}
};
struct AddIPAdapterPayload : ReceiveEventPayload<WeXa_Ifc_IPAdapter_t> {
    explicit AddIPAdapterPayload(const ReceiveEventPayload<void>& other) : ReceiveEventPayload(other) {}
};
struct RemoveIPAdapterPayload : ReceiveEventPayload<WeXa_Ifc_IPAdapter_t> {
    explicit RemoveIPAdapterPayload(const ReceiveEventPayload<void>& other) : ReceiveEventPayload(other) {}
};
struct AddServiceDiscoveryInterfacePayload : ReceiveEventPayload<WeXa_Ifc_ServiceDiscoveryInterface_t> {
    explicit AddServiceDiscoveryInterfacePayload(const ReceiveEventPayload<void>& other) : ReceiveEventPayload(other) {}
};
struct RemoveServiceDiscoveryInterfacePayload : ReceiveEventPayload<WeXa_Ifc_ServiceDiscoveryInterface_t> {
    explicit RemoveServiceDiscoveryInterfacePayload(const ReceiveEventPayload<void>& other)
        : ReceiveEventPayload(other)
    {
    }
};

struct NVMResultPayload {
    WeXa_NVM_Command_t command;
    WeXa_NVM_Results_t result;
    uint32_t name_space;
    uint32_t key;
    uint32_t length; // bytes at buffer
    uint8_t* buffer;
};

struct NVMChangePayload {
    uint32_t name_space;
    uint32_t key;
};

struct IPCReceiveMessagePayload {
    uint32_t sender;
    uint32_t length; // bytes at message
    uint8_t* message;
};

struct IPCStatusPayload {
    uint32_t moduleAddress;
    bool isAvailable;
};

template <typename T>
struct AsyncResponsePayload;

template <>
struct AsyncResponsePayload<void> {
    uint32_t requestType;
    uint32_t id; // the request id the response answers
    void* responseData;
    WeXa_AsyncResponseError_t error;
};

template <typename T>
struct AsyncResponsePayload {
    AsyncResponsePayload() : requestType(0), id(0), responseData(nullptr), error() {}
    AsyncResponsePayload(const AsyncResponsePayload<void>& other)
        : requestType(other.requestType), id(other.id), responseData(static_cast<const T*>(other.responseData)),
          error(other.error)
    {
    }
    AsyncResponsePayload& operator=(const AsyncResponsePayload<void>& other)
    {
        requestType = other.requestType;
        id = other.id;
        responseData = static_cast<const T*>(other.responseData);
        error = other.error;
        return *this;
    }

    uint32_t requestType;
    uint32_t id;
    const T* responseData;
    WeXa_AsyncResponseError_t error;
};

struct SystemRequest_GetVINPayload : AsyncResponsePayload<WeXa_Ifc_VIN_t> {
    explicit SystemRequest_GetVINPayload(const AsyncResponsePayload<void>& other) : AsyncResponsePayload(other) {}
};

} // namespace OEMInterface
