// Received datagrams through the PDU header de-framing (both byte orders,
// header positions taken from the input) and every PDU found into the
// classic module's reception, with partial networks on, one cycle each.
#include <cstddef>
#include <cstdint>
#include "classic_binder.h"
#include "log.h"
#include "pdu_adapter.h"

namespace {

// Built on the first call and kept for the whole run, so the channel's state carries over from one
// input to the next and a finding may depend on the inputs before it.
oz::udpnm::NmClassicBinder& module()
{
    static oz::udpnm::NmClassicBinder* binder = [] {
        oz::udpnm::settings().dlt_enabled = false;
        oz::udpnm::NmConfig config;
        config.NumberOfChannels = 1;
        config.PnInfoOffset = 4;
        config.PnInfoLength = 2;
        config.PnResetTime = 1;
        config.NmMessageFilter = true;
        // One mask byte for each of the two information bytes. Partial network 1 is bit 1 of the
        // first byte (0x02) and 12 is bit 4 of the second (0x10), so both masks let their network
        // through.
        config.pn_filter_masks = {0x0F, 0xF0};
        config.pn_configs = {{{0}, 1}, {{0}, 12}};
        oz::udpnm::NmChannelConfig channel;
        channel.RxPduLength = 8;
        channel.CbvPos = 0;
        channel.NidPos = 1;
        channel.UDFBPos = 2;
        channel.user_data_length = 2;
        channel.PnEnabled = true;
        channel.UserRxPduEnabled = true;
        channel.UdpNmNodeDetectionEnabled = true;
        channel.UdpNmTimeoutTime = 3;
        channel.RMSTime = 2;
        channel.WBSTime = 2;
        channel.MsgCycleTime = 1;
        config.channels.push_back(channel);
        oz::udpnm::NmBinderFunctions functions;
        auto accept = [](std::uint16_t, std::uint8_t*, std::uint16_t&) { return true; };
        functions.pdu_functions = {accept, accept, accept};
        auto ignore = [](std::uint8_t) {};
        functions.mode_callouts = {ignore, ignore, ignore};
        auto* made = new oz::udpnm::NmClassicBinder(std::move(functions));
        made->apply_configuration(config);
        made->network_request(0);
        return made;
    }();
    return *binder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Three bytes choose the settings and the rest is the datagram, which is empty when size is
    // exactly 3.
    if (size < 3)
        return 0;
    auto& binder = module();
    oz::udpnm::NmSocketConfig socket;
    socket.PDUHeaderSize = static_cast<std::uint8_t>(8 + data[0] % 8);
    // Keeps a four-byte field inside the header: with 8 header bytes the remainder is 0 to 4, and
    // 4 + 4 ends exactly at 8. The id and length fields may still overlap.
    socket.PDUIdPos = static_cast<std::uint8_t>(data[1] % (socket.PDUHeaderSize - 3));
    socket.PDULengthPos = static_cast<std::uint8_t>(data[2] % (socket.PDUHeaderSize - 3));
    socket.ByteOrder = data[0] >> 7;
    socket.PDUId = data[1];
    oz::udpnm::NmPduAdapter adapter(socket, data[2] % 16);
    oz::udpnm::NmBuffer<std::uint8_t> datagram{{data + 3, data + size}, size - 3};
    adapter.dispatch(datagram, [&](oz::udpnm::NmBuffer<std::uint8_t>& pdu) {
        // The size is passed on as the readable length, so one larger than the buffer would lead
        // to a read past its end; the trap makes the fuzzer report it here.
        if (pdu.size > pdu.data.size())
            __builtin_trap();
        // Channel 1 is not configured, so odd values of the first byte try an index out of range.
        binder.rx_indication(data[0] % 2, pdu.data.data(), static_cast<std::uint16_t>(pdu.size));
    });
    // The bare datagram as one PDU too, as a channel without header takes it.
    binder.rx_indication(0, data + 3, static_cast<std::uint16_t>(size - 3));
    binder.main_function(0);
    // Coming after the cycle, the request or release is first met by main_function in the next
    // input.
    if (data[0] & 0x40)
        binder.network_release(0);
    else
        binder.network_request(0);
    return 0;
}
