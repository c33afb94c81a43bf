#include "classic/callouts.h"

#include "log.h"

namespace oz::udpnm {

std::unordered_map<const void*, std::vector<Pdu_function>>& pdu_function_registry()
{
    static auto* registry = new std::unordered_map<const void*, std::vector<Pdu_function>>();
    return *registry;
}

std::unordered_map<const void*, std::vector<Mode_callout>>& mode_callout_registry()
{
    static auto* registry = new std::unordered_map<const void*, std::vector<Mode_callout>>();
    return *registry;
}

namespace {

Std_ReturnType call_pdu_functions(std::size_t slot, std::uint16_t pdu_id, std::uint8_t* data, std::uint16_t length)
{
    for (auto& [binder, functions] : pdu_function_registry()) {
        std::uint16_t copy = length;
        if (!functions.at(slot)(pdu_id, data, copy))
            return E_NOT_OK;
    }
    return E_OK;
}

void call_mode_callouts(std::size_t slot, std::uint8_t channel)
{
    for (auto& [binder, functions] : mode_callout_registry())
        functions.at(slot)(channel);
}

} // namespace
} // namespace oz::udpnm

using namespace oz::udpnm;

Std_ReturnType SoAd_IfTransmit(std::uint16_t pdu_id, const PduInfoType* pdu_info)
{
    log_debug("SoAd_IfTransmit entered for pdu_id ", pdu_id);
    return call_pdu_functions(0, pdu_id, pdu_info->SduDataPtr, pdu_info->SduLength);
}

Std_ReturnType PduR_UdpNmTriggerTransmit(std::uint16_t pdu_id, PduInfoType* pdu_info)
{
    log_debug("PduR_UdpNmTriggerTransmit entered for pdu_id ", pdu_id);
    return call_pdu_functions(1, pdu_id, pdu_info->SduDataPtr, pdu_info->SduLength);
}

Std_ReturnType PduR_UdpNmRxIndication(std::uint16_t pdu_id, const PduInfoType* pdu_info)
{
    log_debug("PduR_UdpNmRxIndication entered for pdu_id ", pdu_id);
    return call_pdu_functions(2, pdu_id, pdu_info->SduDataPtr, pdu_info->SduLength);
}

void Nm_NetworkMode(std::uint8_t channel)
{
    log_info("Nm_NetworkMode entered for channel ", channel);
    call_mode_callouts(0, channel);
}

void Nm_BusSleepMode(std::uint8_t channel)
{
    log_info("Nm_BusSleepMode entered for channel ", channel);
    call_mode_callouts(1, channel);
}

void Nm_PrepareBusSleepMode(std::uint8_t channel)
{
    log_info("Nm_PrepareBusSleepMode entered for channel ", channel);
    call_mode_callouts(2, channel);
}
