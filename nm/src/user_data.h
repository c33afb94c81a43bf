#pragma once
// The user data of one channel: what this node sends, what it last
// received, and the change notification.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>
#include "buffer.h"
#include "config.h"

namespace oz::udpnm {

class NmUserData {
public:
    using Fetch_function = std::function<bool(std::uint8_t*)>;
    using Notify_function = std::function<void(const std::vector<std::uint8_t>&)>;

    NmUserData(const NmChannelConfig& config, std::function<void()> offer, std::function<void()> stop_offer,
               Fetch_function fetch, Notify_function notify);
    virtual ~NmUserData() = default;

    void offer_service();
    void stop_offer_service();
    void get_tx_user_data(std::uint8_t* buffer, std::uint16_t& length);
    void on_network_message(const NmBuffer<std::uint8_t>& pdu);
    // False when the module's user data could not be read; the destination
    // is then unchanged.
    bool get_user_data(std::vector<std::uint8_t>& destination);
    // False, and nothing changes, when the source is longer than the user
    // data of the channel.
    bool set_user_data(const std::vector<std::uint8_t>& source);
    std::size_t user_data_length() const { return m_tx_user_data.size(); }
    std::uint8_t udfb_pos() const { return m_udfb_pos; }

protected:
    void set_service_functions(std::function<void()> offer, std::function<void()> stop_offer, Notify_function notify);

private:
    std::mutex m_offer_lock;
    std::mutex m_receive_lock;
    std::mutex m_transmit_lock;
    std::function<void()> m_offer;
    std::function<void()> m_stop_offer;
    Fetch_function m_fetch;
    Notify_function m_notify;
    std::vector<std::uint8_t> m_scratch;
    std::vector<std::uint8_t> m_current;
    std::vector<std::uint8_t> m_tx_user_data;
    std::uint8_t m_channel_id;
    std::uint8_t m_udfb_pos;
};

} // namespace oz::udpnm
