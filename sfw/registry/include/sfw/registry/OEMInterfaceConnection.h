#ifndef SFW_REGISTRY_OEMINTERFACECONNECTION_H
#define SFW_REGISTRY_OEMINTERFACECONNECTION_H

// The nine functions through which the host process drives the service
// registry. Seven are plain C names; the two storage entries keep C++
// linkage, so the host resolves them under their mangled names for exactly
// these parameter types. None lets an exception reach the host.

#include "OEMInterfaceTypes.h"

#include <sfw/util/Versions.h>

#include <cstdint>

extern "C" {

// 0 for a null pointer (nothing written), else 1 with the whole record.
uint8_t WeXa_SR_Get_Version(WeXa_VersionInfo_t* out_versionInfo);

// Sets the process-wide framework log priority; a value outside the host's
// level table changes nothing.
void WeXa_SR_Set_LogLevel(WeXa_LOG_Levels_t logLevel);

// Note the order: context first, as the host passes it.
CallbackRegistrationError_t WeXa_SR_Register_Callback(const void* context, CallbackID_t id, const void* callback);

void WeXa_SR_EVENT_ReceiveEvent(ReceiveEventType_t evt, const void* eventData);
void WeXa_SR_REQUEST_AsyncResponse(uint32_t req, uint32_t id, const void* responseData,
                                   WeXa_AsyncResponseError_t error);

// true when this call started the registry; false when it already ran or the
// start failed (a failed start leaves nothing of itself behind).
bool WeXa_SR_Start();

// false when the shutdown failed; otherwise true exactly when a host
// dispatcher was taken out of the service locator.
bool WeXa_SR_Stop();
}

void WeXa_SR_NVM_Result(WeXa_NVM_Command_t command, WeXa_NVM_Results_t result, uint32_t name_space, uint32_t key,
                        uint32_t length, uint8_t* buffer);
void WeXa_SR_NVM_Change(uint32_t name_space, uint32_t key);

#endif
