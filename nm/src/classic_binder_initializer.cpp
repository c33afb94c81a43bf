// The six functions behind the classic module's callouts, bound to the
// controller's parts. They hold references to the controller's maps and
// pointers and look the objects up at each call.
#include "controller.h"
#include "log.h"

namespace oz::udpnm {

bool NmClassicBinderInitializer::operator()(const NmConfig& config, NmFactory& factory,
                                            std::unique_ptr<NmClassicBinder>& classic_binder, NmChannelMap& channels,
                                            std::unique_ptr<NmNetworkManagement>& network_management,
                                            NmUserDataMap& user_data, NmTxPduIndex& tx_pdu_index,
                                            NmWorkloopList& workloops) const
{
    log_info("Initializing classic UDPNM binder ...");
    NmBinderFunctions functions;
    functions.pdu_functions.resize(3);
    functions.mode_callouts.resize(3);
    const bool pn_enabled = config.pn_enabled();
    const std::uint8_t number_of_channels = config.NumberOfChannels;
    const std::uint8_t pn_info_offset = config.PnInfoOffset;
    const std::uint8_t pn_info_length = config.PnInfoLength;
    const bool exit_on_bus_sleep = config.NetworkModeExitNotification == 1;

    // Transmit: only a successful send is confirmed, so a lost PDU does not
    // count as traffic that keeps the channel awake.
    functions.pdu_functions[0] = [&tx_pdu_index, &channels, &classic_binder](std::uint16_t pdu_id, std::uint8_t* data,
                                                                             std::uint16_t& length) {
        auto index = tx_pdu_index.find(pdu_id);
        if (index == tx_pdu_index.end())
            return false;
        auto channel = channels.find(static_cast<std::uint8_t>(index->second));
        if (channel == channels.end() ||
            !channel->second->transmit(static_cast<std::uint8_t>(index->second), data, length))
            return false;
        classic_binder->tx_confirmation(static_cast<std::uint8_t>(pdu_id));
        return true;
    };
    functions.pdu_functions[1] = [&tx_pdu_index, &user_data, &network_management, pn_enabled, pn_info_offset,
                                  pn_info_length](std::uint16_t pdu_id, std::uint8_t* data, std::uint16_t& length) {
        log_verbose("Pdu_Trigger_Transmit entered...");
        const std::uint16_t area = length;
        auto index = tx_pdu_index.find(pdu_id);
        if (index != tx_pdu_index.end()) {
            auto& u = *user_data.at(static_cast<std::uint8_t>(index->second));
            u.get_tx_user_data(data, length);
            // Kept inside the PDU also on a channel without partial networks
            // whose PDU is shorter than the information's position.
            if (pn_enabled && network_management && pn_info_offset + pn_info_length <= u.udfb_pos() + area) {
                // In full width: the information may lie 128 bytes or more
                // after the user data (or before it, within the PDU).
                const int offset = int{pn_info_offset} - int{u.udfb_pos()};
                network_management->fill_pn_info(data + offset, length);
            }
        } else if (pn_enabled && network_management && pn_info_offset + pn_info_length <= area) {
            // Without a channel the position of the user data is unknown;
            // the bytes are written only where they stay inside the area.
            network_management->fill_pn_info(data + pn_info_offset, length);
        }
        return true;
    };
    functions.pdu_functions[2] = [&network_management, pn_enabled,
                                  number_of_channels](std::uint16_t pdu_id, std::uint8_t* data, std::uint16_t& length) {
        log_verbose("Resolve_pdu_rx_indication entered...");
        if (!pn_enabled)
            return false;
        if (static_cast<std::uint8_t>(pdu_id) >= number_of_channels && network_management) {
            network_management->update_pn_statuses(data, length);
            return true;
        }
        return false;
    };
    functions.mode_callouts[0] = [&workloops, &network_management](std::uint8_t channel) {
        log_info("Wakeup channel listener task for channel=", channel);
        if (!workloops.empty()) {
            auto& [listener, handles] = workloops.front();
            auto handle = handles.find(channel);
            listener->wakeup_task(handle == handles.end() ? NmTaskHandle{} : handle->second);
        }
        if (network_management)
            network_management->update_channel_status(channel, true);
    };
    functions.mode_callouts[1] = [&workloops, &network_management, exit_on_bus_sleep](std::uint8_t channel) {
        if (!workloops.empty()) {
            log_info("Suspend channel listener task for channel=", channel);
            auto& [listener, listen_handles] = workloops.front();
            auto listen = listen_handles.find(channel);
            listener->suspend_task(listen == listen_handles.end() ? NmTaskHandle{} : listen->second);
            log_info("Suspend UDPNM state machine for channel=", channel);
            auto& [ticker, tick_handles] = workloops.back();
            auto tick = tick_handles.find(channel);
            ticker->suspend_task(tick == tick_handles.end() ? NmTaskHandle{} : tick->second);
        }
        if (exit_on_bus_sleep && network_management)
            network_management->update_channel_status(channel, false);
    };
    functions.mode_callouts[2] = [&network_management, exit_on_bus_sleep](std::uint8_t channel) {
        if (!exit_on_bus_sleep && network_management)
            network_management->update_channel_status(channel, false);
    };

    classic_binder = factory.create_classic_binder(std::move(functions));
    if (!classic_binder) {
        log_fatal("Could not allocate UDPNM classic binder");
        return false;
    }
    classic_binder->apply_configuration(config);
    log_info("Classic UDPNM binder initialized with success");
    return true;
}

} // namespace oz::udpnm
