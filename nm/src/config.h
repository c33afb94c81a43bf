#pragma once
// The configuration model of netmgmtd, filled once from the JSON file by
// NmConfigReader and only read afterwards.
#include <cstdint>
#include <istream>
#include <list>
#include <string>
#include <vector>

namespace oz::udpnm {

struct NmSocketConfig {
    std::string MulticastGroup;
    std::string Device;
    std::string SourceIP;
    std::string SourceDevice;
    std::uint32_t PDUId = 0;
    std::uint16_t Port = 0;
    std::uint16_t SourcePort = 0;
    std::uint16_t MaxMessageSize = 0;
    std::uint8_t MulticastHops = 255;
    std::uint8_t PDUHeaderSize = 0;
    std::uint8_t PDUIdPos = 0;
    std::uint8_t PDULengthPos = 4;
    std::uint8_t ByteOrder = 0; // 0 "LE", 1 "BE"
    std::uint8_t Direction = 0; // 0 receive, 1 transmit
};

struct NmChannelConfig {
    NmSocketConfig rx_socket;
    NmSocketConfig tx_socket;
    std::uint32_t UdpNmCarWakeUpBytePosition = 0;
    std::uint16_t UdpNmTimeoutTime = 0;
    std::uint16_t RMSTime = 0;
    std::uint16_t WBSTime = 0;
    std::uint16_t ImmediateNmTransmissions = 0;
    std::uint16_t ImmediateNmCycleTime = 0;
    std::uint16_t MsgCycleTime = 0;
    std::uint16_t MsgCycleOffset = 0;
    std::uint16_t RxPduId = 0;
    std::uint16_t TxPduId = 0;
    std::uint16_t UserRxPduId = 0;
    std::uint16_t UserTxPduId = 0;
    std::uint16_t TxConfPduId = 0;
    std::uint16_t UserTxPduId8 = 0;
    std::uint16_t RxPduLength = 0;
    std::uint8_t NidPos = 0;
    std::uint8_t CbvPos = 0;
    std::uint8_t UDFBPos = 0;
    std::uint8_t user_data_length = 0;
    std::uint8_t ChannelId = 0;
    std::uint8_t NodeId = 0;
    std::uint8_t UdpNmIndexFromNmChannelHandle = 0;
    bool PnHandleMultipleNetworkRequests = false;
    bool PnEnabled = false;
    bool UserRxPduEnabled = false;
    bool AllNmMessagesKeepAwake = false;
    bool UdpNmRepeatMsgIndEnabled = false;
    bool UdpNmNodeDetectionEnabled = false;
    bool UdpNmNodeIdEnabled = false;
};

struct NmPnConfig {
    std::vector<std::uint8_t> channel_ids;
    std::uint8_t Id = 0;
};

struct NmConfig {
    std::vector<NmChannelConfig> channels;
    std::list<NmPnConfig> pn_configs;
    std::list<std::uint16_t> pn_filter_masks;
    std::uint32_t MainThreadFuncSleep = 0;
    std::uint32_t ChannelMessagePollsSleep = 0;
    std::uint16_t NetworkManagementComIdentifier = 0;
    std::uint8_t NumberOfChannels = 0;
    std::uint8_t PnInfoLength = 0;
    std::uint8_t PnInfoOffset = 0;
    std::uint8_t PnResetTime = 0;
    std::uint8_t ChannelThreadsMax = 0;
    std::uint8_t StateMachineThreadsMax = 0;
    std::uint8_t IPV = 6;
    std::uint8_t NetworkModeExitNotification = 1; // 0 PrepareBusSleepMode, 1 BusSleepMode
    bool NmMessageFilter = false;

    bool pn_enabled() const;
};

// The partial-network information occupies at most 31 bytes: the module
// counts its bits in 8 bits.
inline constexpr std::uint8_t max_pn_info_length = 31;

class NmConfigReader {
public:
    // True when the stream held a configuration that passed every check;
    // false after the first failed check was logged. Syntax errors, missing
    // keys and values of the wrong JSON type raise the JSON library's
    // exceptions.
    bool read_config(std::istream& stream, NmConfig& config) const;
};

} // namespace oz::udpnm
