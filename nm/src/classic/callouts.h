#pragma once
// The module's callouts and the process-wide registries they walk. Every
// classic binder enters one set of functions per registry under its own
// address; a callout calls the function of its slot in every set.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>
#include "classic/udpnm.h"

namespace oz::udpnm {

using Pdu_function = std::function<bool(std::uint16_t, std::uint8_t*, std::uint16_t&)>;
using Mode_callout = std::function<void(std::uint8_t)>;

// Slots: [0] transmit, [1] trigger transmit, [2] rx indication.
std::unordered_map<const void*, std::vector<Pdu_function>>& pdu_function_registry();
// Slots: [0] network mode, [1] bus sleep, [2] prepare bus sleep.
std::unordered_map<const void*, std::vector<Mode_callout>>& mode_callout_registry();

} // namespace oz::udpnm

Std_ReturnType SoAd_IfTransmit(std::uint16_t pdu_id, const PduInfoType* pdu_info);
Std_ReturnType PduR_UdpNmTriggerTransmit(std::uint16_t pdu_id, PduInfoType* pdu_info);
Std_ReturnType PduR_UdpNmRxIndication(std::uint16_t pdu_id, const PduInfoType* pdu_info);
void Nm_NetworkMode(std::uint8_t channel);
void Nm_BusSleepMode(std::uint8_t channel);
void Nm_PrepareBusSleepMode(std::uint8_t channel);
