/*
 * Parses the JSON configuration into NmConfig and refuses one whose values do not fit together.
 * read_config takes the scalar settings first, then the channels, then the sockets, which are
 * paired with the channels by position, and last the partial networks and filter masks. The small
 * helpers member, read, present and for_each_item decide how missing, null and oddly typed values
 * are treated. check_config runs at the end because it compares channels, sockets and partial
 * networks with the global settings. Value errors are logged and return false, while type errors
 * leave as exceptions; in both cases the caller's config may be partly filled.
 */
#include <nlohmann/json.hpp>
#include <set>
#include "config.h"
#include "log.h"
#include "oz/plk/json/checked_get.h"

#include <type_traits>

namespace oz::udpnm {

// One channel with partial networks is enough to switch them on for the whole daemon. The answer
// is computed from the channel list at each call, so it is false until the channels have been
// read.
bool NmConfig::pn_enabled() const
{
    for (const auto& channel : channels)
        if (channel.PnEnabled)
            return true;
    return false;
}

namespace {

using nlohmann::json;

// A static object, so that member can hand out a reference that stays valid after the call.
const json& null_value()
{
    static const json value;
    return value;
}

// A missing member reads as null, so that asking it for a value raises the
// library's type error, the same as a member of the wrong type.
const json& member(const json& object, const char* key)
{
    // find is used because the library's const operator[] requires the key to exist. A null object
    // yields null again, so a lookup inside a missing section ends in the same type error as a
    // missing key.
    if (object.is_object()) {
        auto found = object.find(key);
        return found != object.end() ? *found : null_value();
    }
    if (!object.is_null())
        return object.at(key); // raises the library's type error for a non-object
    return null_value();
}

// An integer narrows to its field: the file reads some keys twice, at two
// widths ("UserTxPduId" as 16 and as 8 bits), so a value past the narrower
// one is the file's own. A number with a fraction or an exponent beyond the
// field's range has no value there (its conversion is undefined) and is
// refused, as the library refuses a number too large to parse.
template <typename T>
T read(const json& object, const char* key)
{
    const json& value = member(object, key);
    // Integers of either sign are converted without a range check: 300 read as 8 bits gives 44.
    // bool is left out because it also counts as an integral type, and a number must not pass for
    // a flag.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (value.is_number_integer()) {
            return value.get<T>();
        }
    }
    // Strings, flags, fractions and null arrive here; the key is passed along with the value.
    return oz::plk::json::checked_get<T>(value, key);
}

// Tells whether an optional key should be read. Null and an empty object or array count as absent,
// so "PDUHeader": {} leaves the header defaults in place, while 0, false and an empty string count
// as present.
bool present(const json& object, const char* key)
{
    const json& value = member(object, key);
    if (value.is_null())
        return false;
    if ((value.is_object() || value.is_array()) && value.empty())
        return false;
    return true;
}

// Arrays are walked in order, objects over their values in key order; null
// is an empty list.
template <typename F>
void for_each_item(const json& list, F&& f)
{
    if (list.is_null())
        return;
    // The library iterates a plain value as a single item, so a number in place of a list reaches
    // f once, and the member lookup in f then raises the type error.
    for (const auto& item : list)
        f(item);
}

// Fills one socket from its entry. MulticastGroup, Port and Direction are required; the optional
// keys leave the defaults of NmSocketConfig when absent. Which side of the channel the socket ends
// up on is settled by the caller from Direction.
bool read_socket(const json& entry, NmSocketConfig& socket)
{
    socket.MulticastGroup = read<std::string>(entry, "MulticastGroup");
    socket.Port = read<std::uint16_t>(entry, "Port");
    // Read wider than the field so that a value such as 256 is refused here instead of being
    // narrowed to 0.
    const auto direction = read<std::int32_t>(entry, "Direction");
    if (direction != 0 && direction != 1) {
        log_fatal("Invalid configuration value for socket direction: ", direction);
        return false;
    }
    socket.Direction = static_cast<std::uint8_t>(direction);
    if (present(entry, "Device"))
        socket.Device = read<std::string>(entry, "Device");
    if (present(entry, "SourceIP"))
        socket.SourceIP = read<std::string>(entry, "SourceIP");
    // Falls back to Device, so this has to come after Device has been read.
    socket.SourceDevice = present(entry, "SourceDevice") ? read<std::string>(entry, "SourceDevice") : socket.Device;
    if (present(entry, "SourcePort"))
        socket.SourcePort = read<std::uint16_t>(entry, "SourcePort");
    if (present(entry, "MulticastHops"))
        socket.MulticastHops = read<std::uint8_t>(entry, "MulticastHops");
    // Without a header PDUHeaderSize stays 0, which check_channel takes as the sign to skip the
    // header position checks. Once a header is given, its keys other than MaxMessageSize are
    // required.
    if (present(entry, "PDUHeader")) {
        const json& header = member(entry, "PDUHeader");
        if (present(header, "MaxMessageSize"))
            socket.MaxMessageSize = read<std::uint16_t>(header, "MaxMessageSize");
        socket.PDUHeaderSize = read<std::uint8_t>(header, "PDUHeaderSize");
        const auto order = read<std::string>(header, "ByteOrder");
        if (order == "LE") {
            socket.ByteOrder = 0;
        } else if (order == "BE") {
            socket.ByteOrder = 1;
        } else {
            log_fatal("Invalid configuration value for ByteOrder: ", order);
            return false;
        }
        socket.PDUId = read<std::uint32_t>(header, "PDUId");
        socket.PDUIdPos = read<std::uint8_t>(header, "PDUIdPos");
        socket.PDULengthPos = read<std::uint8_t>(header, "PDULengthPos");
    }
    return true;
}

// Reads one channel; its keys are all required. PnInfoOffset must already be in config, because
// the length of the user data depends on it.
NmChannelConfig read_channel(const json& entry, const NmConfig& config)
{
    NmChannelConfig channel;
    channel.UdpNmCarWakeUpBytePosition = read<std::uint32_t>(entry, "UdpNmCarWakeUpBytePosition");
    channel.UdpNmTimeoutTime = read<std::uint16_t>(entry, "UdpNmTimeoutTime");
    channel.RMSTime = read<std::uint16_t>(entry, "RMSTime");
    channel.WBSTime = read<std::uint16_t>(entry, "WBSTime");
    channel.MsgCycleTime = read<std::uint16_t>(entry, "MsgCycleTime");
    channel.MsgCycleOffset = read<std::uint16_t>(entry, "MsgCycleOffset");
    channel.TxConfPduId = read<std::uint16_t>(entry, "TxConfPduId");
    channel.RxPduId = read<std::uint16_t>(entry, "RxPduId");
    channel.UserTxPduId = read<std::uint16_t>(entry, "UserTxPduId");
    channel.UserRxPduId = read<std::uint16_t>(entry, "UserRxPduId");
    channel.NidPos = read<std::uint8_t>(entry, "NidPos");
    channel.CbvPos = read<std::uint8_t>(entry, "CbvPos");
    channel.UDFBPos = read<std::uint8_t>(entry, "UDFBPos");
    channel.ChannelId = read<std::uint8_t>(entry, "ChannelId");
    channel.NodeId = read<std::uint8_t>(entry, "NodeId");
    channel.UserRxPduEnabled = read<bool>(entry, "UserRxPduEnabled");
    channel.AllNmMessagesKeepAwake = read<bool>(entry, "AllNmMessagesKeepAwake");
    channel.UdpNmRepeatMsgIndEnabled = read<bool>(entry, "UdpNmRepeatMsgIndEnabled");
    channel.UdpNmNodeDetectionEnabled = read<bool>(entry, "UdpNmNodeDetectionEnabled");
    channel.UdpNmNodeIdEnabled = read<bool>(entry, "UdpNmNodeIdEnabled");
    // These ids and the length go through 8 bits although their fields are wider. A UserTxPduId of
    // 300 thus gives UserTxPduId 300 but UserTxPduId8 44, and it is the narrow one that
    // check_channel compares with TxPduId.
    channel.TxPduId = read<std::uint8_t>(entry, "TxPduId");
    channel.RxPduLength = read<std::uint8_t>(entry, "RxPduLength");
    channel.UserTxPduId8 = read<std::uint8_t>(entry, "UserTxPduId");
    channel.PnEnabled = read<bool>(entry, "PnEnabled");
    channel.UdpNmIndexFromNmChannelHandle = read<std::uint8_t>(entry, "UdpNmIndexFromNmChannelHandle");
    // User data runs from UDFBPos to the end of the PDU: length 16 and position 2 give 14 bytes.
    // If the position lies past the end the subtraction wraps, but such a channel is refused
    // before read_config returns true.
    channel.user_data_length = static_cast<std::uint8_t>(channel.RxPduLength - channel.UDFBPos);
    // Where partial-network information follows the user data, the user data ends at its start:
    // position 2 and PnInfoOffset 10 give 8 bytes. Information at or before the user data does not
    // shorten it.
    if (channel.PnEnabled && channel.UDFBPos < channel.RxPduLength && channel.UDFBPos < config.PnInfoOffset)
        channel.user_data_length = static_cast<std::uint8_t>(config.PnInfoOffset - channel.UDFBPos);
    return channel;
}

// The module indexes its tables by position and reads and writes every
// configured offset without further checks, so a configuration whose ids
// or byte positions do not fit is refused here, before anything runs.
bool check_channel(const NmConfig& config, const NmChannelConfig& channel, std::size_t position)
{
    const unsigned id = channel.ChannelId;
    const unsigned length = channel.RxPduLength;
    // Ids have to equal the list position, which also rules out duplicates; the controller uses
    // ChannelId as the key of its channel, user data and task maps.
    if (channel.ChannelId != position) {
        log_fatal("Invalid configuration value for ChannelId: ", id,
                  " (channels shall be numbered 0 to NumberOfChannels - 1 in list order)");
        return false;
    }
    if (channel.RxPduId != position) {
        log_fatal("Invalid configuration value for RxPduId: ", channel.RxPduId,
                  " (shall equal the ChannelId). ChannelId = ", id);
        return false;
    }
    if (channel.UdpNmIndexFromNmChannelHandle != position) {
        log_fatal("Invalid configuration value for UdpNmIndexFromNmChannelHandle: ",
                  channel.UdpNmIndexFromNmChannelHandle, " (shall equal the ChannelId). ChannelId = ", id);
        return false;
    }
    // The module fetches outgoing user data under UserTxPduId and the daemon
    // finds the channel by its TxPduId; with two different ids the user data
    // and partial-network requests could not be placed in the channel's PDU.
    if (channel.UserTxPduId8 != channel.TxPduId) {
        log_fatal("Invalid configuration value for UserTxPduId: ", channel.UserTxPduId8,
                  " (shall equal TxPduId). ChannelId = ", id);
        return false;
    }
    // Own PDUs are confirmed under TxConfPduId; another id would leave them
    // unconfirmed, and own traffic would never reload the NM timeout.
    if (channel.TxConfPduId != channel.TxPduId) {
        log_fatal("Invalid configuration value for TxConfPduId: ", channel.TxConfPduId,
                  " (shall equal TxPduId). ChannelId = ", id);
        return false;
    }
    // Received user data goes up under UserRxPduId, taken as one byte; ids
    // from NumberOfChannels on stand for the aggregated partial networks.
    if (channel.UserRxPduEnabled && channel.UserRxPduId >= config.NumberOfChannels) {
        log_fatal("Invalid configuration value for UserRxPduId: ", channel.UserRxPduId,
                  " (below NumberOfChannels). ChannelId = ", id);
        return false;
    }
    // The logged value is fixed to 0 because no other value reaches this branch.
    if (channel.MsgCycleTime == 0) {
        log_fatal("Invalid configuration value for MsgCycleTime: 0 (shall be above 0). ChannelId = ", id);
        return false;
    }
    // Positions count from 0, so with a length of 8 the last one accepted is 7.
    if (channel.CbvPos >= length) {
        log_fatal("Control bit vector outside the PDU (CbvPos < RxPduLength). ChannelId = ", id);
        return false;
    }
    // The node id position matters only when the node id is enabled; otherwise it may hold a value
    // outside the PDU.
    if (channel.UdpNmNodeIdEnabled && channel.NidPos >= length) {
        log_fatal("Node id outside the PDU (NidPos < RxPduLength). ChannelId = ", id);
        return false;
    }
    // A position equal to the length is accepted and means a channel without user data. With
    // partial networks enabled, read_config has already refused that case.
    if (channel.UDFBPos > length) {
        log_fatal("User data outside the PDU (UDFBPos <= RxPduLength). ChannelId = ", id);
        return false;
    }
    // The sum is formed in full width: offset 250 and length 10 give 260, where 8 bits would wrap
    // to 4 and pass.
    if (channel.PnEnabled && unsigned{config.PnInfoOffset} + config.PnInfoLength > length) {
        log_fatal("Partial network information outside the PDU (PnInfoOffset + PnInfoLength <= RxPduLength). "
                  "ChannelId = ",
                  id);
        return false;
    }
    for (const NmSocketConfig* socket : {&channel.rx_socket, &channel.tx_socket}) {
        // The id and the length each take four bytes of the header. With size 8 and positions 0
        // and 4 the fields end at 4 and 8 and pass; with size 7 the length field would reach past
        // the header.
        if (socket->PDUHeaderSize != 0 &&
            (socket->PDUIdPos + 4u > socket->PDUHeaderSize || socket->PDULengthPos + 4u > socket->PDUHeaderSize)) {
            log_fatal("PDU header fields outside the header (PDUIdPos + 4 and PDULengthPos + 4 <= PDUHeaderSize). "
                      "ChannelId = ",
                      id);
            return false;
        }
    }
    return true;
}

// Checks what spans several parts of the configuration. It relies on read_config having made the
// number of channels equal to NumberOfChannels.
bool check_config(const NmConfig& config)
{
    if (config.PnInfoLength > max_pn_info_length) {
        log_fatal("Invalid configuration value for PnInfoLength: ", config.PnInfoLength, " (at most 31)");
        return false;
    }
    std::set<std::uint16_t> tx_pdu_ids;
    for (std::size_t position = 0; position < config.channels.size(); ++position) {
        const auto& channel = config.channels[position];
        if (!check_channel(config, channel, position))
            return false;
        // The controller finds a channel by its TxPduId and its index keeps the first entry for an
        // id, so a second channel with the same id could not be reached.
        if (!tx_pdu_ids.insert(channel.TxPduId).second) {
            log_fatal("Invalid configuration value for TxPduId: ", channel.TxPduId,
                      " (used by two channels). ChannelId = ", channel.ChannelId);
            return false;
        }
    }
    for (const auto& pn : config.pn_configs) {
        // An Id is a bit number within the information: with PnInfoLength 2 the Ids 0 to 15 are
        // accepted. With length 0 no partial network can be configured.
        if (pn.Id >= 8u * config.PnInfoLength) {
            log_fatal("Invalid configuration value for partial network Id: ", pn.Id, " (below 8 * PnInfoLength)");
            return false;
        }
        for (auto channel : pn.channel_ids) {
            if (channel >= config.NumberOfChannels) {
                log_fatal("Invalid configuration value for channel ", channel, " of partial network Id: ", pn.Id,
                          " (below NumberOfChannels)");
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool NmConfigReader::read_config(std::istream& stream, NmConfig& config) const
{
    // The arguments after the stream mean no parser callback, exceptions on syntax errors, and
    // comments in the file not accepted.
    const json document = json::parse(stream, nullptr, true, false);
    // If "udpnm" is missing, root is null and the first read below raises the type error.
    const json& root = member(document, "udpnm");

    const auto ipv = read<std::int32_t>(root, "IPV");
    if (ipv != 4 && ipv != 6) {
        log_fatal("Invalid configuration value for IPV: ", ipv);
        return false;
    }
    config.IPV = static_cast<std::uint8_t>(ipv);
    config.NetworkManagementComIdentifier = read<std::uint16_t>(root, "NetworkManagementComIdentifier");
    config.NmMessageFilter = read<bool>(root, "NmMessageFilter");
    // Has to be set before the channels are read, since read_channel uses it for the user data
    // length.
    config.PnInfoOffset = read<std::uint8_t>(root, "PnInfoOffset");
    config.PnInfoLength = read<std::uint8_t>(root, "PnInfoLength");
    config.NumberOfChannels = read<std::uint8_t>(root, "NumberOfChannels");
    config.PnResetTime = read<std::uint8_t>(root, "PnResetTime");
    config.ChannelThreadsMax = read<std::uint8_t>(root, "ChannelThreadsMax");
    config.StateMachineThreadsMax = read<std::uint8_t>(root, "StateMachineThreadsMax");
    config.MainThreadFuncSleep = read<std::uint32_t>(root, "MainThreadFuncSleep");
    config.ChannelMessagePollsSleep = read<std::uint32_t>(root, "ChannelMessagePollsSleep");
    const auto exit_notification = read<std::string>(root, "NetworkModeExitNotification");
    if (exit_notification == "PrepareBusSleepMode") {
        config.NetworkModeExitNotification = 0;
    } else if (exit_notification == "BusSleepMode") {
        config.NetworkModeExitNotification = 1;
    } else {
        log_fatal("Invalid configuration value for NetworkModeExitNotification: ", exit_notification);
        return false;
    }

    config.channels.clear();
    config.channels.reserve(config.NumberOfChannels);
    // A return inside the lambda ends only the current item. The flag makes the remaining items
    // pass unread, so the first error is the one that gets logged.
    bool channels_ok = true;
    for_each_item(member(root, "AdaptiveUdpNmChanConfig"), [&](const json& entry) {
        if (!channels_ok)
            return;
        NmChannelConfig channel = read_channel(entry, config);
        // Stricter than the check in check_channel, which lets the user data start right at the
        // end of the PDU.
        if (channel.PnEnabled && channel.UDFBPos >= channel.RxPduLength) {
            log_fatal("By PNI information enabled a valid user data shall exist! (UDFBPos < RxPduLength). ChannelId = ",
                      channel.ChannelId);
            channels_ok = false;
            return;
        }
        config.channels.push_back(std::move(channel));
    });
    if (!channels_ok)
        return false;
    // The counts have to match exactly. Later checks compare against NumberOfChannels and count on
    // it being the size of the list.
    if (config.channels.size() != config.NumberOfChannels) {
        log_fatal("Invalid configuration for network channels: too less items");
        return false;
    }

    // Sockets come in pairs in channel order: entries 0 and 1 belong to channel 0, entries 2 and 3
    // to channel 1. k is the current channel, and second tells whether its first socket has been
    // read.
    std::size_t k = 0;
    bool second = false;
    bool sockets_ok = true;
    for_each_item(member(root, "SOCKET_WRAPPER_CONFIG"), [&](const json& entry) {
        if (!sockets_ok)
            return;
        // Tested before the channel is looked up, so a surplus entry does not index past the list.
        // With no channels the first entry is already surplus.
        if (k == config.channels.size()) {
            log_fatal("Invalid configuration for network sockets: too many items");
            sockets_ok = false;
            return;
        }
        auto& channel = config.channels[k];
        if (!read_socket(entry, second ? channel.tx_socket : channel.rx_socket)) {
            sockets_ok = false;
            return;
        }
        if (second) {
            if (channel.rx_socket.Direction == channel.tx_socket.Direction) {
                log_fatal("Invalid configuration for network sockets: pair sockets are set for the same direction");
                sockets_ok = false;
                return;
            }
            // The two sockets of a pair may come in either order in the file; after the swap
            // rx_socket is the receiving one.
            if (channel.rx_socket.Direction == 1)
                std::swap(channel.rx_socket, channel.tx_socket);
            ++k;
        }
        second = !second;
    });
    if (!sockets_ok)
        return false;
    // A first socket without its partner leaves the flag set. This is tested before the count,
    // since k has not moved on for that channel either.
    if (second) {
        log_fatal("Invalid configuration for network sockets: odd number of directions");
        return false;
    }
    if (k < config.channels.size()) {
        log_fatal("Invalid configuration for network sockets: too less items");
        return false;
    }

    config.pn_configs.clear();
    for_each_item(member(root, "PnConfiguration"), [&](const json& entry) {
        NmPnConfig pn;
        pn.Id = read<std::uint8_t>(entry, "Id");
        for_each_item(member(entry, "Channels"),
                      [&](const json& channel) { pn.channel_ids.push_back(read<std::uint8_t>(channel, "Id")); });
        config.pn_configs.push_back(std::move(pn));
    });
    config.pn_filter_masks.clear();
    for_each_item(member(root, "PnFilterMask"), [&](const json& entry) {
        const auto mask = read<std::uint8_t>(entry, "FilterMask");
        // Zero masks are dropped and the others move up: 1, 0, 4 becomes 1, 4.
        if (mask != 0)
            config.pn_filter_masks.push_back(mask);
    });

    return check_config(config);
}

} // namespace oz::udpnm
