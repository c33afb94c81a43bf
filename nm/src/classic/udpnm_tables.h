#pragma once
// The module's configuration tables and run-time storage. The classic binder
// builds and owns them; UdpNm_Init takes them over by reference.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct UdpNmPduConfig {
    std::uint16_t TxPduId = 0;
    std::uint16_t UserTxPduId8 = 0;
    std::uint16_t length = 0;
    std::uint8_t PnEnabled = 0;
    std::uint8_t PnHandleMultipleNetworkRequests = 0;
};

struct UdpNmChannelConfig {
    std::uint16_t TimeoutTime = 0;
    std::uint16_t RMSTime = 0;
    std::uint16_t WBSTime = 0;
    std::uint16_t unused_time = 0;
    std::uint16_t ImmediateNmTransmissions = 0;
    std::uint16_t ImmediateNmCycleTime = 0;
    std::uint16_t MsgCycleTime = 0;
    std::uint16_t MsgCycleOffset = 0;
    std::uint16_t TxConfPduId = 0;
    std::uint16_t RxPduId = 0;
    std::uint16_t UserTxPduId = 0;
    std::uint16_t UserRxPduId = 0;
    std::uint8_t NidPos = 0;
    std::uint8_t CbvPos = 0;
    std::uint8_t UDFBPos = 0;
    std::uint8_t ChannelId = 0;
    std::uint8_t NodeId = 0;
    std::uint8_t UserRxPduEnabled = 0;
    std::uint8_t AllNmMessagesKeepAwake = 0;
    std::uint8_t UdpNmRepeatMsgIndEnabled = 0;
    std::uint8_t UdpNmNodeDetectionEnabled = 0;
    std::uint8_t UdpNmNodeIdEnabled = 0;
};

struct UdpNmChannelState {
    std::uint8_t* rx_pdu = nullptr;
    std::uint8_t* tx_pdu = nullptr;
    std::uint16_t nm_timeout_timer = 0;
    std::uint16_t wait_bus_sleep_timer = 0;
    std::uint16_t repeat_message_timer = 0;
    std::uint16_t message_cycle_timer = 0;
    // Read by other threads (repeat-message request, tests); the tick task
    // alone writes it.
    std::atomic<std::uint32_t> nm_state{1};
    // Written by request and release on any thread, read by the guards.
    std::atomic<bool> network_requested{false};
    bool transmitted_this_cycle = false;
};

inline constexpr std::uint8_t udpnm_event_count = 10;
inline constexpr std::uint8_t udpnm_none = 255;

struct UdpNmInstanceRecord {
    std::uint8_t current_state = 0;
    std::uint8_t transition_owner = udpnm_none;
    std::uint8_t queue_length = 0;
    std::uint8_t insert_position = 0;
};

struct UdpNmStorage {
    std::vector<std::uint8_t> pdu_area;
    std::unique_ptr<UdpNmChannelState[]> channel_states;
    std::vector<UdpNmInstanceRecord> instances;
    std::vector<std::uint8_t> pending; // udpnm_event_count per channel
    std::vector<std::uint8_t> event_queue; // udpnm_event_count per channel
    std::vector<std::uint8_t> handle_table;
    std::vector<UdpNmChannelConfig> channel_table;
    std::vector<UdpNmPduConfig> pdu_table;
    std::vector<std::uint16_t> pdu_offsets;
    std::vector<std::uint8_t> eira;
    std::vector<std::uint8_t> eira_pending;
    std::vector<std::uint8_t> pn_filter_mask;
    std::vector<std::uint8_t> pn_index;
    std::vector<std::uint16_t> pn_reset_timer;
};

struct UdpNmConfig {
    std::uint32_t platform_descriptor = 0;
    std::uint32_t identification[3] = {};
    std::uint8_t channel_count = 0;
    std::uint8_t pn_info_length = 0;
    std::uint8_t pn_info_offset = 0;
    std::uint8_t pn_reset_time = 0;
    std::uint32_t total_pdu_length = 0;
    UdpNmStorage* storage = nullptr;
};

// The identification words a root must carry for UdpNm_Init to take it.
std::uint32_t udpnm_platform_descriptor();
inline constexpr std::uint32_t udpnm_identification[3] = {0x55644E6Du, 0x00040300u, 0x0000001Au};
