#pragma once
// Optional PDU header framing of one socket: an h-byte header with a 32-bit
// PDU id and a 32-bit payload length at configured offsets, in the configured
// byte order, followed by the payload. A sent datagram holds one frame, a
// received one any number back to back.
#include <cstdint>
#include <functional>
#include "buffer.h"
#include "config.h"

namespace oz::udpnm {

class NmPduAdapter {
public:
    using Send_function = std::function<bool(const std::uint8_t*, std::size_t)>;
    using Receive_callback = std::function<void(NmBuffer<std::uint8_t>&)>;

    // `payload_size` bytes of payload (receive) or header plus payload
    // (transmit), allocated once here.
    NmPduAdapter(const NmSocketConfig& socket, std::size_t frame_size);

    // Frames the payload and hands the whole frame to `send`. A payload longer
    // than the frame's payload area is refused (false, nothing sent).
    bool send(const std::uint8_t* payload, std::size_t length, const Send_function& send);

    // Calls `callback` once for every frame of the datagram that carries this
    // adapter's PDU id and the configured payload length.
    void dispatch(const NmBuffer<std::uint8_t>& datagram, const Receive_callback& callback);

private:
    std::uint32_t read32(const std::uint8_t* at) const;
    void write32(std::uint8_t* at, std::uint32_t value) const;

    NmBuffer<std::uint8_t> m_buffer;
    std::uint32_t m_pdu_id;
    std::uint8_t m_header_size;
    std::uint8_t m_id_pos;
    std::uint8_t m_length_pos;
    bool m_big_endian;
};

} // namespace oz::udpnm
