/*
 * Turns the daemon's configuration into the tables the classic module works on, and passes calls
 * between the two. The constructor registers the daemon's functions under the binder's address;
 * apply_configuration then fills m_storage and m_root and hands the module a pointer to them. The
 * remaining methods forward to the UdpNm_ functions and translate their results. Since the module
 * works on the binder's own members, the destructor detaches it before they go away.
 */
#include "classic_binder.h"

#include <stdexcept>
#include "classic/udpnm.h"

namespace oz::udpnm {

NmClassicBinder::NmClassicBinder(NmBinderFunctions&& functions)
{
    pdu_function_registry().emplace(this, std::move(functions.pdu_functions));
    mode_callout_registry().emplace(this, std::move(functions.mode_callouts));
}

// The module is detached first, while its tables and the registered functions still exist. The
// members are destroyed after this body has finished.
NmClassicBinder::~NmClassicBinder()
{
    if (m_applied)
        UdpNm_DeInit();
    mode_callout_registry().erase(this);
    pdu_function_registry().erase(this);
}

void NmClassicBinder::apply_configuration(const NmConfig& config)
{
    // The count is kept in one byte, so a configuration may hold at most 255 channels.
    const std::uint8_t n = static_cast<std::uint8_t>(config.channels.size());
    const std::uint8_t pn_length = config.PnInfoLength;
    m_root = UdpNmConfig{};
    m_root.platform_descriptor = udpnm_platform_descriptor();
    std::copy(std::begin(udpnm_identification), std::end(udpnm_identification), std::begin(m_root.identification));
    m_root.channel_count = n;
    m_root.pn_info_length = pn_length;
    m_root.pn_info_offset = config.PnInfoOffset;
    m_root.pn_reset_time = config.PnResetTime;

    auto& s = m_storage;
    // Starts from empty storage, so channel states, queues and timers carry nothing over from an
    // earlier configuration.
    s = UdpNmStorage{};
    s.channel_states = std::make_unique<UdpNmChannelState[]>(n);
    s.instances.assign(n, UdpNmInstanceRecord{});
    s.pending.assign(std::size_t{n} * udpnm_event_count, 0);
    s.event_queue.assign(std::size_t{n} * udpnm_event_count, 0);
    s.handle_table.assign(n, 0);
    s.channel_table.assign(n, UdpNmChannelConfig{});
    s.pdu_table.assign(n, UdpNmPduConfig{});
    s.pdu_offsets.assign(n, 0);
    s.eira.assign(pn_length, 0);
    s.eira_pending.assign(pn_length, 0);
    s.pn_filter_mask.assign(pn_length, 0);
    // One entry per bit of the information: a pn_length of 6 gives ids 0 to 47. Ids that are not
    // configured keep udpnm_none.
    s.pn_index.assign(8u * pn_length, udpnm_none);
    s.pn_reset_timer.assign(8u * pn_length, 0);

    std::uint32_t total = 0;
    for (std::uint8_t i = 0; i < n; ++i) {
        const auto& c = config.channels[i];
        // The values are matched by position, so their order must follow the struct. Many
        // neighbours share a type, and swapping two of them would still compile.
        s.channel_table[i] = UdpNmChannelConfig{c.UdpNmTimeoutTime,
                                                c.RMSTime,
                                                c.WBSTime,
                                                0,
                                                c.ImmediateNmTransmissions,
                                                c.ImmediateNmCycleTime,
                                                c.MsgCycleTime,
                                                c.MsgCycleOffset,
                                                c.TxConfPduId,
                                                c.RxPduId,
                                                c.UserTxPduId,
                                                c.UserRxPduId,
                                                c.NidPos,
                                                c.CbvPos,
                                                c.UDFBPos,
                                                c.ChannelId,
                                                c.NodeId,
                                                c.UserRxPduEnabled,
                                                c.AllNmMessagesKeepAwake,
                                                c.UdpNmRepeatMsgIndEnabled,
                                                c.UdpNmNodeDetectionEnabled,
                                                c.UdpNmNodeIdEnabled};
        s.pdu_table[i] =
            UdpNmPduConfig{c.TxPduId, c.UserTxPduId8, c.RxPduLength, c.PnEnabled, c.PnHandleMultipleNetworkRequests};
        // The offset is the sum of the lengths before this channel: lengths 8, 8 and 16 give
        // offsets 0, 8 and 16 and a total of 32.
        s.pdu_offsets[i] = static_cast<std::uint16_t>(total);
        s.handle_table[i] = c.UdpNmIndexFromNmChannelHandle;
        total += c.RxPduLength;
    }
    m_root.total_pdu_length = total;
    // Twice the total, as a channel state has both an rx_pdu and a tx_pdu but its table entry just
    // one length.
    s.pdu_area.assign(2u * total, 0);

    std::uint8_t k = 0;
    for (const auto& pn : config.pn_configs) {
        // Checked before the write. On a first call the exception leaves m_applied false, so the
        // destructor does not call UdpNm_DeInit.
        if (pn.Id >= s.pn_index.size())
            throw std::out_of_range("partial network id beyond the partial network information");
        // Indices follow the order of the list, not the ids: ids 20 and 5 get 0 and 1. For a
        // repeated id the last index stands.
        s.pn_index[pn.Id] = k++;
    }
    // With the filter off every partial network is relevant, on every byte
    // of the information, not only on the bytes that have a mask value.
    if (!config.NmMessageFilter) {
        std::fill(s.pn_filter_mask.begin(), s.pn_filter_mask.end(), 0xFF);
    } else {
        std::size_t j = 0;
        for (auto mask : config.pn_filter_masks) {
            // Surplus masks are ignored, and bytes without a mask keep 0.
            if (j == s.pn_filter_mask.size())
                break;
            s.pn_filter_mask[j++] = static_cast<std::uint8_t>(mask);
        }
    }
    // The module receives pointers to members, so the binder must stay at its address; the deleted
    // copy operations help to keep it there.
    m_root.storage = &m_storage;
    m_applied = true;
    UdpNm_Init(&m_root);
}

void NmClassicBinder::main_function(std::uint8_t channel) { UdpNm_MainFunction(channel); }

// Any result other than E_NOT_OK counts as success here, whereas read_user_data accepts E_OK
// alone.
bool NmClassicBinder::network_request(std::uint8_t channel) { return UdpNm_NetworkRequest(channel) != E_NOT_OK; }

bool NmClassicBinder::network_release(std::uint8_t channel) { return UdpNm_NetworkRelease(channel) != E_NOT_OK; }

bool NmClassicBinder::read_user_data(std::uint8_t channel, std::uint8_t* destination)
{
    return UdpNm_GetUserData(channel, destination) == E_OK;
}

void NmClassicBinder::rx_indication(std::uint8_t pdu_id, const std::uint8_t* data, std::uint16_t length)
{
    // PduInfoType has a non-const pointer, hence the cast. The descriptor is a local and is valid
    // just for the duration of the call.
    const PduInfoType info{const_cast<std::uint8_t*>(data), length};
    UdpNm_SoAdIfRxIndication(pdu_id, &info);
}

void NmClassicBinder::tx_confirmation(std::uint8_t pdu_id) { UdpNm_SoAdIfTxConfirmation(pdu_id); }

} // namespace oz::udpnm
