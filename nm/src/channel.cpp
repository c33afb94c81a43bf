#include "channel.h"

#include <algorithm>
#include "factory.h"
#include "log.h"

namespace oz::udpnm {

NmChannel::NmChannel(Receive_callback receive_callback) : m_receive_callback(std::move(receive_callback))
{
    m_rx_buffer.data.assign(2, 0);
    m_rx_buffer.size = 0;
}

NmChannel::~NmChannel()
{
    m_receiver.reset();
    m_transmitter.reset();
}

bool NmChannel::is_open() const
{
    std::lock_guard lock(m_state_lock);
    return m_is_open;
}

bool NmChannel::open(NmFactory& factory, const NmChannelConfig& config, bool ipv6)
{
    std::lock_guard open_lock(m_open_lock);
    if (is_open()) {
        log_fatal("Can't open an already active channel for Channel Id ", config.ChannelId);
        return false;
    }
    auto fail = [&] {
        m_receiver.reset();
        m_transmitter.reset();
        std::lock_guard lock(m_state_lock);
        m_is_open = false;
        return false;
    };
    m_receiver = factory.create_rx_socket(ipv6);
    if (!m_receiver) {
        log_fatal("Could not allocate Rx socket for Channel Id ", config.ChannelId);
        return fail();
    }
    if (!m_receiver->open(config.rx_socket)) {
        log_fatal("Could not open Rx socket for Channel Id ", config.ChannelId, ", Port ", config.rx_socket.Port);
        return fail();
    }
    log_info("Rx socket opened for Channel Id ", config.ChannelId);
    if (config.rx_socket.PDUHeaderSize != 0) {
        m_adapter_flags |= rx_adapter;
        m_adapters.emplace_front(config.rx_socket, config.RxPduLength);
        log_info("Created socket adapter for multiplexed Rx messages by Channel Id ", config.ChannelId);
    }
    m_transmitter = factory.create_tx_socket(ipv6);
    if (!m_transmitter) {
        log_fatal("Could not allocate Tx socket for Channel Id ", config.ChannelId);
        return fail();
    }
    if (!m_transmitter->open(config.tx_socket)) {
        log_fatal("Could not open Tx socket for Channel Id ", config.ChannelId, ", Port ", config.tx_socket.Port);
        return fail();
    }
    log_info("Tx socket opened for Channel Id ", config.ChannelId);
    if (config.tx_socket.PDUHeaderSize != 0) {
        m_adapter_flags |= tx_adapter;
        m_adapters.emplace_back(config.tx_socket, std::size_t{config.RxPduLength} + config.tx_socket.PDUHeaderSize);
        log_info("Created socket adapter for multiplexed Tx messages by Channel Id ", config.ChannelId);
    }
    const std::size_t n = std::max({std::size_t{config.RxPduLength} + config.rx_socket.PDUHeaderSize,
                                    std::size_t{config.rx_socket.MaxMessageSize}, m_rx_buffer.size});
    if (m_rx_buffer.data.size() < n)
        m_rx_buffer.data.resize(n, 0);
    m_rx_buffer.size = n;
    std::lock_guard lock(m_state_lock);
    m_is_open = true;
    return true;
}

void NmChannel::listen()
{
    std::lock_guard rx_lock(m_rx_lock);
    if (!is_open())
        return;
    // Everything that arrived since the last pass: one datagram per pass
    // would let a busy network fill the socket buffer. The bound keeps a
    // flood from holding this pool thread for ever.
    for (int i = 0; i < max_datagrams_per_pass; ++i) {
        std::size_t length = m_rx_buffer.data.size();
        if (!m_receiver->receive(m_rx_buffer.data.data(), length))
            return;
        m_rx_buffer.size = std::min(length, m_rx_buffer.data.size());
        if (m_adapter_flags & rx_adapter)
            m_adapters.front().dispatch(m_rx_buffer, m_receive_callback);
        else
            m_receive_callback(m_rx_buffer);
    }
}

bool NmChannel::transmit(std::uint8_t channel_id, const std::uint8_t* data, std::uint16_t length)
{
    std::lock_guard tx_lock(m_tx_lock);
    if (!is_open())
        return false;
    bool sent = false;
    if (m_adapter_flags & tx_adapter)
        sent = m_adapters.back().send(
            data, length, [this](const std::uint8_t* bytes, std::size_t n) { return m_transmitter->send(bytes, n); });
    else
        sent = m_transmitter->send(data, length);
    if (!sent)
        log_error("Could not send out data on Tx socket for Channel Id ", channel_id);
    return sent;
}

void NmChannel::close()
{
    std::lock_guard open_lock(m_open_lock);
    std::lock_guard rx_lock(m_rx_lock);
    std::lock_guard tx_lock(m_tx_lock);
    m_receiver.reset();
    m_transmitter.reset();
    std::lock_guard lock(m_state_lock);
    m_is_open = false;
}

} // namespace oz::udpnm
