#include "classic/udpnm.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include "classic/callouts.h"
#include "classic/udpnm_internal.h"

namespace udpnm_detail {

Module& module()
{
    static Module instance;
    return instance;
}

std::mutex& module_lock()
{
    static std::mutex lock;
    return lock;
}

std::mutex& aggregation_lock()
{
    static std::mutex lock;
    return lock;
}

namespace {

bool initialised() { return module().initialised == 1; }

std::uint8_t channel_count() { return module().root->channel_count; }

// The channel index for an NM channel handle; none for a handle out of range.
std::uint8_t index_of_handle(std::uint8_t handle)
{
    if (!initialised() || handle >= channel_count())
        return udpnm_none;
    return module().storage->handle_table[handle];
}

} // namespace

void transmit_nm_pdu(std::uint8_t c)
{
    auto& s = channel_state(c);
    const auto& config = channel_config(c);
    const auto& pdu = pdu_config(c);
    const UdpNmConfig& root = *module().root;
    if (!s.transmitted_this_cycle) {
        if (pdu.length != config.UDFBPos) {
            PduInfoType user_data{s.tx_pdu + config.UDFBPos, static_cast<std::uint16_t>(pdu.length - config.UDFBPos)};
            PduR_UdpNmTriggerTransmit(pdu.UserTxPduId8, &user_data);
        }
        if (pdu.PnEnabled) {
            std::lock_guard lock(module_lock());
            auto& storage = *module().storage;
            for (std::uint8_t i = 0; i < root.pn_info_length; ++i)
                storage.eira_pending[i] |= storage.pn_filter_mask[i] & s.tx_pdu[root.pn_info_offset + i];
        }
        // A copy taken under the lock: a repeat-message request may set its
        // bit in the control bit vector from another thread meanwhile. A
        // failed send is not retried and not confirmed, so it does not
        // reload the NM timeout.
        std::vector<std::uint8_t> bytes;
        {
            std::lock_guard lock(module_lock());
            bytes.assign(s.tx_pdu, s.tx_pdu + pdu.length);
        }
        const PduInfoType whole{bytes.data(), pdu.length};
        SoAd_IfTransmit(pdu.TxPduId, &whole);
    }
    s.message_cycle_timer = config.MsgCycleTime;
    if (config.MsgCycleTime == 0)
        post_event(c, EvMessageCycleTimeout);
    s.transmitted_this_cycle = true;
}

// Once per cycle, in the tick of the first channel that is not asleep: a
// sleeping channel's tick task is suspended, so a fixed channel would leave
// the aggregation (and the expiry of its bits) stopped while that channel
// sleeps. With every channel asleep the last one keeps it. The channels'
// ticks run on threads of their own, so while a channel wakes or falls
// asleep two of them may each find themselves first: the step itself is
// then taken by one at a time (aggregation_lock).
bool aggregates_partial_networks(std::uint8_t c)
{
    for (std::uint8_t j = 0; j < channel_count(); ++j)
        if (channel_state(j).nm_state.load() != 1)
            return j == c;
    return c == channel_count() - 1;
}

void aggregate_partial_networks()
{
    // The aggregated state and the reset timers are written here only, and
    // the callouts read the state in place: one step at a time, in order.
    std::lock_guard aggregating(aggregation_lock());
    const UdpNmConfig& root = *module().root;
    auto& storage = *module().storage;
    bool set = false;
    {
        std::lock_guard lock(module_lock());
        for (std::uint8_t i = 0; i < root.pn_info_length; ++i) {
            const std::uint8_t relevant = storage.pn_filter_mask[i] & storage.eira_pending[i];
            if (relevant == 0)
                continue;
            for (std::uint8_t b = 0; b < 8; ++b) {
                const std::uint8_t k = storage.pn_index[8 * i + b];
                if (k == udpnm_none || !(storage.eira_pending[i] & (1u << b)))
                    continue;
                if (!(storage.eira[i] & (1u << b))) {
                    storage.eira[i] |= static_cast<std::uint8_t>(1u << b);
                    set = true;
                }
                storage.pn_reset_timer[k] = static_cast<std::uint16_t>(root.pn_reset_time + 1);
            }
        }
        std::fill(storage.eira_pending.begin(), storage.eira_pending.end(), 0);
    }
    const PduInfoType eira{storage.eira.data(), root.pn_info_length};
    if (set)
        PduR_UdpNmRxIndication(root.channel_count, &eira);
    bool cleared = false;
    for (unsigned n = 0; n < 8u * root.pn_info_length; ++n) {
        const std::uint8_t k = storage.pn_index[n];
        if (k == udpnm_none || storage.pn_reset_timer[k] == 0)
            continue;
        if (--storage.pn_reset_timer[k] == 0) {
            storage.eira[n / 8] &= static_cast<std::uint8_t>(~(1u << (n % 8)));
            cleared = true;
        }
    }
    if (cleared)
        PduR_UdpNmRxIndication(root.channel_count, &eira);
}

} // namespace udpnm_detail

using namespace udpnm_detail;

std::uint32_t udpnm_platform_descriptor()
{
    // Widths of the types the tables are laid out with.
    return (sizeof(void*) << 24) | (sizeof(std::uint32_t) << 16) | (sizeof(std::uint16_t) << 8) | sizeof(std::uint8_t);
}

Std_ReturnType UdpNm_Init(const UdpNmConfig* config)
{
    if (config == nullptr || config->storage == nullptr || config->platform_descriptor != udpnm_platform_descriptor() ||
        !std::equal(std::begin(config->identification), std::end(config->identification),
                    std::begin(udpnm_identification)))
        return E_NOT_OK;
    auto& m = module();
    m.initialised = 0;
    m.root = config;
    m.storage = config->storage;
    auto& storage = *config->storage;
    for (std::uint8_t i = 0; i < config->channel_count; ++i) {
        auto& s = storage.channel_states[i];
        s.rx_pdu = storage.pdu_area.data() + storage.pdu_offsets[i];
        s.tx_pdu = s.rx_pdu + config->total_pdu_length;
        s.nm_timeout_timer = s.wait_bus_sleep_timer = s.repeat_message_timer = s.message_cycle_timer = 0;
        s.nm_state = 1;
        s.network_requested = false;
        s.transmitted_this_cycle = false;
    }
    for (std::uint8_t i = 0; i < config->channel_count; ++i)
        sm_init(i);
    std::fill(storage.eira.begin(), storage.eira.end(), 0);
    std::fill(storage.eira_pending.begin(), storage.eira_pending.end(), 0);
    std::fill(storage.pn_reset_timer.begin(), storage.pn_reset_timer.end(), 0);
    std::lock_guard lock(module_lock());
    m.initialised = 1;
    return E_OK;
}

void UdpNm_DeInit()
{
    std::lock_guard lock(module_lock());
    auto& m = module();
    m.initialised = 0;
    m.root = nullptr;
    m.storage = nullptr;
}

void UdpNm_MainFunction(std::uint8_t c)
{
    if (!initialised() || c >= channel_count())
        return;
    auto& s = channel_state(c);
    s.transmitted_this_cycle = false;
    if (s.wait_bus_sleep_timer != 0 && --s.wait_bus_sleep_timer == 0)
        emit_event(c, EvWaitBusSleepTimeout);
    if (s.repeat_message_timer != 0 && --s.repeat_message_timer == 0)
        emit_event(c, EvRepeatMessageTimeout);
    if (s.message_cycle_timer != 0 && --s.message_cycle_timer == 0)
        emit_event(c, EvMessageCycleTimeout);
    if (s.nm_timeout_timer == 1) {
        s.nm_timeout_timer = 0;
        emit_event(c, EvNmTimeout);
    } else if (s.nm_timeout_timer != 0) {
        --s.nm_timeout_timer;
    }
    dispatch_events(c);
    if (aggregates_partial_networks(c))
        aggregate_partial_networks();
}

namespace {

Std_ReturnType change_request(std::uint8_t handle, bool requested)
{
    const std::uint8_t c = index_of_handle(handle);
    if (c == udpnm_none || c >= channel_count())
        return E_NOT_OK;
    {
        std::lock_guard lock(module_lock());
        channel_state(c).network_requested = requested;
    }
    emit_event(c, EvNetworkRequestChanged);
    return E_OK;
}

} // namespace

Std_ReturnType UdpNm_NetworkRequest(std::uint8_t handle) { return change_request(handle, true); }

Std_ReturnType UdpNm_NetworkRelease(std::uint8_t handle) { return change_request(handle, false); }

Std_ReturnType UdpNm_RepeatMessageRequest(std::uint8_t handle)
{
    if (!initialised())
        return E_NOT_OK;
    const std::uint8_t c = handle < channel_count() ? module().storage->handle_table[handle] : 0;
    if (c >= channel_count())
        return E_NOT_OK;
    if (!channel_config(c).UdpNmNodeDetectionEnabled)
        return E_NOT_OK;
    // The state checked, the event queued and the bit set in one step under
    // the module lock, under which the channel's tick enters Prepare
    // Bus-Sleep (and takes a bit set before it back), changes the control
    // bit vector and sends it: a request never leaves its bit behind in a
    // channel that has fallen asleep.
    auto& s = channel_state(c);
    std::lock_guard lock(module_lock());
    const auto state = s.nm_state.load();
    if ((state != 3 && state != 4) || !emit_event_locked(c, EvRepeatMessageRequest))
        return E_NOT_OK;
    s.tx_pdu[channel_config(c).CbvPos] |= cbv_repeat_message;
    return E_OK;
}

Std_ReturnType UdpNm_GetUserData(std::uint8_t handle, std::uint8_t* nm_user_data)
{
    const std::uint8_t c = index_of_handle(handle);
    if (c == udpnm_none || c >= channel_count())
        return E_NOT_OK;
    const auto& config = channel_config(c);
    const std::uint16_t length = pdu_config(c).length;
    if (length == config.UDFBPos)
        return E_NOT_OK;
    std::lock_guard lock(module_lock());
    std::memcpy(nm_user_data, channel_state(c).rx_pdu + config.UDFBPos, length - config.UDFBPos);
    return E_OK;
}

Std_ReturnType UdpNm_GetPduData(std::uint8_t handle, std::uint8_t* nm_pdu_data)
{
    if (!initialised())
        return E_NOT_OK;
    std::uint8_t c = handle < channel_count() ? module().storage->handle_table[handle] : 0;
    if (c >= channel_count())
        c = 0;
    std::lock_guard lock(module_lock());
    std::memcpy(nm_pdu_data, channel_state(c).rx_pdu, pdu_config(c).length);
    return E_OK;
}

void UdpNm_SoAdIfRxIndication(std::uint16_t rx_pdu_id, const PduInfoType* pdu_info)
{
    if (!initialised() || rx_pdu_id >= channel_count() || pdu_info == nullptr)
        return;
    const auto c = static_cast<std::uint8_t>(rx_pdu_id);
    auto& s = channel_state(c);
    const auto& config = channel_config(c);
    const auto& pdu = pdu_config(c);
    const UdpNmConfig& root = *module().root;
    auto& storage = *module().storage;
    std::uint8_t cbv = 0;
    bool relevant = false;
    {
        std::lock_guard lock(module_lock());
        const std::uint16_t n = pdu_info->SduDataPtr == nullptr ? 0 : std::min(pdu_info->SduLength, pdu.length);
        if (n != 0)
            std::memcpy(s.rx_pdu, pdu_info->SduDataPtr, n);
        cbv = s.rx_pdu[config.CbvPos];
        if (pdu.PnEnabled && (cbv & cbv_pni) && root.pn_info_length > 0) {
            for (std::uint8_t i = 0; i < root.pn_info_length; ++i)
                if (s.rx_pdu[root.pn_info_offset + i] & storage.pn_filter_mask[i])
                    relevant = true;
            if (relevant)
                for (std::uint8_t i = 0; i < root.pn_info_length; ++i)
                    storage.eira_pending[i] |= storage.pn_filter_mask[i] & s.rx_pdu[root.pn_info_offset + i];
        }
    }
    if (pdu.PnEnabled && !relevant && !config.AllNmMessagesKeepAwake)
        return;
    if (config.UserRxPduEnabled) {
        // The callout sees the module's copy, which only this listener and
        // the interface reads touch, both outside any tick.
        const PduInfoType user_data{s.rx_pdu + config.UDFBPos, static_cast<std::uint16_t>(pdu.length - config.UDFBPos)};
        PduR_UdpNmRxIndication(config.UserRxPduId, &user_data);
    }
    if (config.UdpNmNodeDetectionEnabled && (cbv & cbv_repeat_message))
        emit_event(c, EvRepeatMessageRequest);
    emit_event(c, EvRxIndication);
}

void UdpNm_SoAdIfTxConfirmation(std::uint16_t tx_pdu_id)
{
    if (!initialised())
        return;
    for (std::uint8_t c = 0; c < channel_count(); ++c) {
        if (channel_config(c).TxConfPduId == tx_pdu_id) {
            emit_event(c, EvTxConfirmation);
            return;
        }
    }
}
