#pragma once
// One network channel: its receive and transmit sockets, the optional PDU
// header framing of each, and the receive buffer.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include "buffer.h"
#include "config.h"
#include "pdu_adapter.h"
#include "sockets.h"

namespace oz::udpnm {

class NmFactory;

class NmChannel {
public:
    using Receive_callback = std::function<void(NmBuffer<std::uint8_t>&)>;

    explicit NmChannel(Receive_callback receive_callback);
    ~NmChannel();
    NmChannel(const NmChannel&) = delete;
    NmChannel& operator=(const NmChannel&) = delete;

    bool open(NmFactory& factory, const NmChannelConfig& config, bool ipv6);
    // Takes every datagram that has arrived and hands its PDUs to the
    // receive callback.
    void listen();
    // False when the channel is closed or the send failed (logged).
    bool transmit(std::uint8_t channel_id, const std::uint8_t* data, std::uint16_t length);
    void close();

private:
    static constexpr std::uint8_t no_adapter = 0;
    static constexpr std::uint8_t rx_adapter = 1;
    static constexpr std::uint8_t tx_adapter = 2;
    static constexpr int max_datagrams_per_pass = 256;

    std::mutex m_open_lock;
    std::mutex m_rx_lock;
    std::mutex m_tx_lock;
    mutable std::mutex m_state_lock;
    std::unique_ptr<NmRxSocket> m_receiver;
    std::unique_ptr<NmTxSocket> m_transmitter;
    std::list<NmPduAdapter> m_adapters;
    Receive_callback m_receive_callback;
    NmBuffer<std::uint8_t> m_rx_buffer;
    std::uint8_t m_adapter_flags = no_adapter;
    bool m_is_open = false;

    bool is_open() const;
};

} // namespace oz::udpnm
