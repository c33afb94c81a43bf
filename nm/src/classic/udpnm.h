#pragma once
// The classic UDP network management module: plain UdpNm_ operations over
// module-level storage, results as Std_ReturnType, timers in main-function
// cycles. It reaches the rest of the daemon only through its callouts
// (callouts.h).
#include <cstdint>

using Std_ReturnType = std::uint8_t;
inline constexpr Std_ReturnType E_OK = 0;
inline constexpr Std_ReturnType E_NOT_OK = 1;

struct PduInfoType {
    std::uint8_t* SduDataPtr;
    std::uint16_t SduLength;
};

struct UdpNmConfig;

Std_ReturnType UdpNm_Init(const UdpNmConfig* config);
// Detaches the module from its tables before their owner frees them; the
// module is uninitialised afterwards.
void UdpNm_DeInit();
void UdpNm_MainFunction(std::uint8_t channel_index);
Std_ReturnType UdpNm_NetworkRequest(std::uint8_t nm_channel_handle);
Std_ReturnType UdpNm_NetworkRelease(std::uint8_t nm_channel_handle);
Std_ReturnType UdpNm_RepeatMessageRequest(std::uint8_t nm_channel_handle);
Std_ReturnType UdpNm_GetUserData(std::uint8_t nm_channel_handle, std::uint8_t* nm_user_data);
Std_ReturnType UdpNm_GetPduData(std::uint8_t nm_channel_handle, std::uint8_t* nm_pdu_data);
void UdpNm_SoAdIfRxIndication(std::uint16_t rx_pdu_id, const PduInfoType* pdu_info);
void UdpNm_SoAdIfTxConfirmation(std::uint16_t tx_pdu_id);
