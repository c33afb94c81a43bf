/*
 * Holds a channel's user data in both directions behind separate locks. A received PDU that
 * differs from the last known data triggers a fetch, and a changed result is stored and notified;
 * an outside read fetches anew and leaves that stored value alone. Data to send stays in place
 * until it is replaced, and each transmission copies it out. Offering and stopping the service
 * share a third lock.
 */
#include "user_data.h"

#include <algorithm>
#include <exception>
#include "log.h"

namespace oz::udpnm {

// Everything starts as 0xFF, so a first message of all 0xFF counts as known and is not notified.
NmUserData::NmUserData(const NmChannelConfig& config, std::function<void()> offer, std::function<void()> stop_offer,
                       Fetch_function fetch, Notify_function notify)
    : m_offer(std::move(offer)), m_stop_offer(std::move(stop_offer)), m_fetch(std::move(fetch)),
      m_notify(std::move(notify)), m_scratch(config.user_data_length, 0xFF), m_current(config.user_data_length, 0xFF),
      m_tx_user_data(config.user_data_length, 0xFF), m_channel_id(config.ChannelId), m_udfb_pos(config.UDFBPos)
{}

// Takes no lock, so it belongs before any other thread uses the object.
void NmUserData::set_service_functions(std::function<void()> offer, std::function<void()> stop_offer,
                                       Notify_function notify)
{
    m_offer = std::move(offer);
    m_stop_offer = std::move(stop_offer);
    m_notify = std::move(notify);
}

void NmUserData::offer_service()
{
    std::lock_guard offer_lock(m_offer_lock);
    try {
        m_offer();
    } catch (const std::exception& error) {
        log_fatal("Fatal errors while offering User Data service", error.what());
    }
}

void NmUserData::stop_offer_service()
{
    // Not under the receive or transmit lock: stopping the offer waits for
    // service calls under way, and those take them.
    std::lock_guard offer_lock(m_offer_lock);
    m_stop_offer();
}

void NmUserData::get_tx_user_data(std::uint8_t* buffer, std::uint16_t& length)
{
    std::lock_guard lock(m_transmit_lock);
    log_debug("User Data Get triggered internally by Channel Id ", m_channel_id);
    // The buffer must hold user_data_length() bytes: length is only written, never read as a
    // limit.
    std::copy(m_tx_user_data.begin(), m_tx_user_data.end(), buffer);
    length = static_cast<std::uint16_t>(m_tx_user_data.size());
}

void NmUserData::on_network_message(const NmBuffer<std::uint8_t>& pdu)
{
    std::lock_guard lock(m_receive_lock);
    log_debug("Network message received from Channel Id ", m_channel_id);
    const std::size_t length = std::min(pdu.size, pdu.data.size());
    // With 6 bytes of user data from byte 2, a PDU of 8 passes (2 + 6 = 8) and one of 7 is
    // dropped.
    if (std::size_t{m_udfb_pos} + m_current.size() > length) {
        log_error("Invalid user data size received from Channel Id ", m_channel_id);
        return;
    }
    if (m_current.empty() || std::equal(m_current.begin(), m_current.end(), pdu.data.begin() + m_udfb_pos)) {
        log_debug("New user data has the same content as current one on Channel Id ", m_channel_id);
        return;
    }
    // Into the scratch buffer, so a failed fetch leaves the current data intact and the next
    // differing message tries again.
    if (!m_fetch(m_scratch.data())) {
        log_error("Retrieving processed user data failed by Channel Id ", m_channel_id);
        return;
    }
    if (m_scratch == m_current)
        return;
    std::swap(m_scratch, m_current);
    // Called with the receive lock held, which is not recursive: the callback must not call
    // get_user_data.
    m_notify(m_current);
    log_debug("User Data changed by Channel Id ", m_channel_id);
}

bool NmUserData::get_user_data(std::vector<std::uint8_t>& destination)
{
    std::lock_guard lock(m_receive_lock);
    log_info("User Data Get request via interface by Channel Id ", m_channel_id);
    if (m_current.empty()) {
        destination.clear();
        return true;
    }
    // Not into m_current: that is what the next indication is compared with,
    // and data the module already holds would then look known and never be
    // notified.
    std::vector<std::uint8_t> fetched(m_current.size());
    if (!m_fetch(fetched.data())) {
        log_error("Retrieving processed user data failed by Channel Id ", m_channel_id);
        return false;
    }
    destination = std::move(fetched);
    return true;
}

bool NmUserData::set_user_data(const std::vector<std::uint8_t>& source)
{
    std::lock_guard lock(m_transmit_lock);
    log_info("User Data Set request via interface by Channel Id ", m_channel_id);
    if (source.size() > m_tx_user_data.size()) {
        log_error("Data container size by external request of Set User Data exceeds the expected size by Channel Id ",
                  m_channel_id);
        return false;
    }
    // A shorter source replaces only the front: {1, 2} in a 6-byte area leaves bytes 2 to 5 as
    // they were.
    std::copy(source.begin(), source.end(), m_tx_user_data.begin());
    return true;
}

} // namespace oz::udpnm
