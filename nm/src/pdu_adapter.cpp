#include "pdu_adapter.h"

#include <algorithm>
#include <cstring>
#include "log.h"

namespace oz::udpnm {

NmPduAdapter::NmPduAdapter(const NmSocketConfig& socket, std::size_t frame_size)
    : m_pdu_id(socket.PDUId), m_header_size(socket.PDUHeaderSize), m_id_pos(socket.PDUIdPos),
      m_length_pos(socket.PDULengthPos), m_big_endian(socket.ByteOrder == 1)
{
    m_buffer.data.assign(frame_size, 0);
    m_buffer.size = frame_size;
}

std::uint32_t NmPduAdapter::read32(const std::uint8_t* at) const
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = m_big_endian ? 8 * (3 - i) : 8 * i;
        value |= std::uint32_t{at[i]} << shift;
    }
    return value;
}

void NmPduAdapter::write32(std::uint8_t* at, std::uint32_t value) const
{
    for (int i = 0; i < 4; ++i) {
        const int shift = m_big_endian ? 8 * (3 - i) : 8 * i;
        at[i] = static_cast<std::uint8_t>(value >> shift);
    }
}

bool NmPduAdapter::send(const std::uint8_t* payload, std::size_t length, const Send_function& send)
{
    const std::size_t payload_size = m_buffer.size - m_header_size;
    if (length > payload_size)
        return false;
    write32(m_buffer.data.data() + m_id_pos, m_pdu_id);
    write32(m_buffer.data.data() + m_length_pos, static_cast<std::uint32_t>(payload_size));
    if (length != 0)
        std::memcpy(m_buffer.data.data() + m_header_size, payload, length);
    return send(m_buffer.data.data(), m_buffer.size);
}

void NmPduAdapter::dispatch(const NmBuffer<std::uint8_t>& datagram, const Receive_callback& callback)
{
    const std::size_t n = std::min(datagram.size, datagram.data.size());
    if (n == 0)
        return;
    if (n < m_header_size) {
        log_error("Message buffer is corrupted, truncated PDU header found! PDU Id=", m_pdu_id);
        return;
    }
    const std::uint8_t* bytes = datagram.data.data();
    std::size_t offset = 0;
    for (;;) {
        const std::uint32_t id = read32(bytes + offset + m_id_pos);
        const std::uint32_t length = read32(bytes + offset + m_length_pos);
        const std::size_t payload = offset + m_header_size;
        if (length > n - payload) {
            log_error("Message buffer is corrupted, wrong payload size endcoded! PDU Id=", m_pdu_id);
            return;
        }
        if (id == m_pdu_id) {
            if (length == m_buffer.size) {
                if (length != 0)
                    std::memcpy(m_buffer.data.data(), bytes + payload, length);
                callback(m_buffer);
            } else {
                log_error("Message buffer is corrupted, PDU payload size doesn't match! PDU Id=", m_pdu_id);
            }
        }
        offset = payload + length;
        if (offset == n)
            return;
        if (n - offset < m_header_size) {
            log_error("Message buffer is corrupted, truncated PDU header found! PDU Id=", m_pdu_id);
            return;
        }
    }
}

} // namespace oz::udpnm
