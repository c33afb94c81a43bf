// Received datagrams through the PDU header de-framing, in both byte orders
// and with header positions taken from the input.
#include <cstddef>
#include <cstdint>
#include "pdu_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    oz::udpnm::NmSocketConfig socket;
    socket.PDUHeaderSize = static_cast<std::uint8_t>(8 + data[0] % 8);
    socket.PDUIdPos = static_cast<std::uint8_t>(data[1] % (socket.PDUHeaderSize - 3));
    socket.PDULengthPos = static_cast<std::uint8_t>(data[2] % (socket.PDUHeaderSize - 3));
    socket.ByteOrder = data[0] >> 7;
    socket.PDUId = data[1];
    oz::udpnm::NmPduAdapter adapter(socket, data[2] % 64);
    oz::udpnm::NmBuffer<std::uint8_t> datagram{{data + 3, data + size}, size - 3};
    std::size_t delivered = 0;
    adapter.dispatch(datagram, [&](oz::udpnm::NmBuffer<std::uint8_t>& pdu) {
        if (pdu.size > pdu.data.size())
            __builtin_trap();
        ++delivered;
    });
    return 0;
}
