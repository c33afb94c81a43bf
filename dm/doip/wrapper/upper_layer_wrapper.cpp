#include "wrapper/upper_layer_wrapper.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::doip::wrapper {

using namespace ara::diag::udstransport;

namespace {

// The calling thread's depth of entries into the core, and the callouts to
// the manager held back until it is 0 again.
struct Core_entries {
    const Upper_layer_wrapper* owner = nullptr;
    unsigned depth = 0;
};
thread_local Core_entries t_core_entries;

} // namespace

Upper_layer_wrapper::Upper_layer_wrapper(std::uint8_t handler_id, UdsTransportProtocolMgr& manager,
                                         std::chrono::milliseconds confirmation_limit)
    : m_manager(&manager), m_handler_id(handler_id), m_confirmation_limit(confirmation_limit)
{}

void Upper_layer_wrapper::set_target_addresses(std::uint16_t physical, const std::vector<std::uint16_t>& functional)
{
    m_physical_address = physical;
    m_functional_addresses = functional;
}

TargetAddressType Upper_layer_wrapper::get_target_address_type(std::uint16_t target_address)
{
    if (target_address == m_physical_address) {
        return TargetAddressType::physical;
    }
    if (std::find(m_functional_addresses.begin(), m_functional_addresses.end(), target_address) !=
        m_functional_addresses.end()) {
        return TargetAddressType::functional;
    }
    OZ_DM_LOG_WARN("Unknown address type: " + std::to_string(target_address));
    return TargetAddressType::physical;
}

bool Upper_layer_wrapper::is_physical_target(std::uint16_t target_address)
{
    return get_target_address_type(target_address) == TargetAddressType::physical;
}

std::uint8_t Upper_layer_wrapper::pdur_doip_start_of_reception(std::uint16_t rx_pdu_id, std::uint32_t length,
                                                               std::uint32_t& buffer_size)
{
    m_rx_buffers.try_emplace(rx_pdu_id, std::vector<std::uint8_t>(length));
    buffer_size = length;
    return core::buf_ok;
}

std::uint8_t Upper_layer_wrapper::pdur_doip_copy_rx_data(std::uint16_t rx_pdu_id, const Pdu_info& piece,
                                                         std::uint32_t& buffer_size)
{
    const auto it = m_rx_buffers.find(rx_pdu_id);
    if (it == m_rx_buffers.end()) {
        OZ_DM_LOG_ERROR(
            "Upper_layer_wrapper::pdur_doip_copy_rx_data: Rx indication call without start of reception call!");
        return core::buf_not_ok;
    }
    it->second.assign(piece.data, piece.data + piece.length);
    buffer_size = piece.length;
    return indicate_message(rx_pdu_id);
}

std::uint8_t Upper_layer_wrapper::indicate_message(std::uint16_t rx_pdu_id)
{
    const std::uint16_t target = m_doip_core->channel_target_address(rx_pdu_id);
    const TargetAddressType type = get_target_address_type(target);
    const std::uint32_t channel =
        type == TargetAddressType::physical ? rx_pdu_id : m_doip_core->get_tester_of_functional_pdu(rx_pdu_id);
    const std::uint16_t source = m_doip_core->tester_source_address(static_cast<std::uint8_t>(channel));
    const std::string local_address = m_doip_core->get_local_ip_address();
    std::uint16_t port = 0;
    const std::string remote_address =
        m_doip_core->get_client_ip_address_port(static_cast<std::uint16_t>(channel), port);
    const std::vector<std::uint8_t>& buffer = m_rx_buffers[rx_pdu_id];
    auto [result, holder] =
        m_manager->IndicateMessage(source, target, type, {channel, m_handler_id}, buffer.size(), nullptr);
    if (holder) {
        m_rx_message = std::move(holder);
        m_rx_message->get_payload() = buffer;
        // Written into the message's own entries, without a map of their own
        // made and merged per request.
        if (const auto message = m_rx_message->get_message()) {
            message->set_meta_info(dcm::meta_doip_local_ip, local_address);
            message->set_meta_info(dcm::meta_doip_local_port, "13400");
            message->set_meta_info(dcm::meta_doip_remote_ip, remote_address);
            message->set_meta_info(dcm::meta_doip_remote_port, std::to_string(port));
        }
        return core::buf_ok;
    }
    OZ_DM_LOG_INFO("Upper_layer_wrapper::indicate_message: request was rejected");
    OZ_DM_LOG_INFO("Upper_layer_wrapper::indicate_message: unlock mutex " + std::to_string(channel));
    switch (result) {
    case IndicationResult::kIndicationBusy:
        return core::buf_busy;
    case IndicationResult::kIndicationOverflow:
        return core::buf_overflow;
    default:
        return core::buf_not_ok;
    }
}

void Upper_layer_wrapper::pdur_doip_rx_indication(std::uint16_t, std::uint8_t result)
{
    if (result != core::e_ok || !m_rx_message) {
        return;
    }
    Deferred deferred{std::move(m_rx_message)};
    run(deferred);
}

// The thread's held-back callouts, in the order the core made them.
std::vector<Upper_layer_wrapper::Deferred>& Upper_layer_wrapper::deferred_of_this_thread()
{
    thread_local std::vector<Deferred> deferred;
    return deferred;
}

void Upper_layer_wrapper::run(Deferred& deferred)
{
    Core_entries& entries = t_core_entries;
    if (entries.owner == this && entries.depth > 0) {
        deferred_of_this_thread().push_back(std::move(deferred));
        return;
    }
    if (deferred.request) {
        m_manager->HandleMessage(std::move(deferred.request));
    } else {
        send_confirmation(deferred.channel_id, deferred.success);
    }
}

void Upper_layer_wrapper::core_entered()
{
    Core_entries& entries = t_core_entries;
    if (entries.depth == 0) {
        entries.owner = this;
    }
    if (entries.owner == this) {
        ++entries.depth;
    }
}

void Upper_layer_wrapper::core_left()
{
    Core_entries& entries = t_core_entries;
    if (entries.owner != this || entries.depth == 0 || --entries.depth > 0) {
        return;
    }
    entries.owner = nullptr;
    // A callout run here may enter the core again (and hold back callouts of
    // its own): the list is taken first.
    std::vector<Deferred> ready;
    ready.swap(deferred_of_this_thread());
    for (Deferred& deferred : ready) {
        run(deferred);
    }
}

void Upper_layer_wrapper::transmit(UdsMessageHandlePtr& message, std::uint32_t channel_id)
{
    if (!message || !message->get_message()) {
        std::ostringstream pointer;
        pointer << static_cast<const void*>(message.get());
        OZ_DM_LOG_WARN("Upper_layer_wrapper::transmit: received nullptr, message address: " +
                       (message ? pointer.str() : std::string("0")));
        m_manager->TransmitConfirmation(std::move(message), TransmissionResult::kTransmitFailed);
        return;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(message->get_payload().size());
    {
        // One response in flight per channel, that is per tester: a tester
        // waits for its own previous response only, never for the others'.
        std::unique_lock lock(m_tx_mutex);
        OZ_DM_LOG_INFO(foundation::Log_text("Upper_layer_wrapper::transmit: mutex ", channel_id, " obtained."));
        if (!m_tx_condition.wait_for(lock, m_confirmation_limit, [&] { return !m_tx_busy.contains(channel_id); })) {
            lock.unlock();
            OZ_DM_LOG_ERROR("Upper_layer_wrapper::transmit: the previous response of channel " +
                            std::to_string(channel_id) + " was never confirmed; this one is not sent");
            m_manager->TransmitConfirmation(std::move(message), TransmissionResult::kTransmitFailed);
            return;
        }
        m_tx_busy.insert(channel_id);
        m_tx_messages[channel_id] = std::move(message);
    }
    const std::uint8_t result =
        m_doip_core->doip_tp_transmit(static_cast<std::uint16_t>(channel_id), Pdu_info{nullptr, length});
    OZ_DM_LOG_INFO(foundation::Log_text("Upper_layer_wrapper::doip_transmit: return  ", result));
    if (result != core::e_ok) {
        send_confirmation(channel_id, false);
    }
}

std::uint8_t Upper_layer_wrapper::pdur_doip_copy_tx_data(std::uint16_t tx_pdu_id, const Pdu_info& piece,
                                                         std::uint32_t& available)
{
    {
        std::lock_guard lock(m_tx_mutex);
        const auto it = m_tx_messages.find(tx_pdu_id);
        if (it != m_tx_messages.end() && it->second) {
            const std::vector<std::uint8_t>& payload = it->second->get_payload();
            if (piece.data != nullptr) {
                std::memcpy(piece.data, payload.data(), std::min<std::size_t>(piece.length, payload.size()));
            }
            available = static_cast<std::uint32_t>(payload.size());
            return core::buf_ok;
        }
    }
    OZ_DM_LOG_ERROR("Upper_layer_wrapper::pdur_doip_copy_tx_data: Tx copy call without DoIP_Transmit call!");
    return core::buf_not_ok;
}

void Upper_layer_wrapper::pdur_doip_tx_confirmation(std::uint16_t tx_pdu_id, std::uint8_t result)
{
    Deferred deferred{nullptr, tx_pdu_id, result == core::e_ok};
    run(deferred);
}

void Upper_layer_wrapper::send_confirmation(std::uint32_t channel_id, bool success)
{
    UdsMessageHandlePtr holder;
    {
        std::lock_guard lock(m_tx_mutex);
        const auto it = m_tx_messages.find(channel_id);
        if (it == m_tx_messages.end()) {
            return;
        }
        holder = std::move(it->second);
        m_tx_messages.erase(it);
    }
    OZ_DM_LOG_INFO("Upper_layer_wrapper::send_confirmation: message");
    m_manager->TransmitConfirmation(std::move(holder),
                                    success ? TransmissionResult::kTransmitOk : TransmissionResult::kTransmitFailed);
    OZ_DM_LOG_INFO(foundation::Log_text("Upper_layer_wrapper::send_confirmation: unlock mutex ", channel_id));
    {
        // Freed only after the manager has taken the confirmation in, so that
        // the channel's next response follows it.
        std::lock_guard lock(m_tx_mutex);
        m_tx_busy.erase(channel_id);
    }
    m_tx_condition.notify_all();
}

} // namespace oz::dm::doip::wrapper
