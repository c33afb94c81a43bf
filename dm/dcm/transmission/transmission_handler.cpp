/*
 * Sends responses to the transport and matches each confirmation to its callback. The overloads
 * taking a request end in the one taking addresses, which records the callback under the address
 * pair and then hands the message over. A confirmation or an abandon removes the entry and wakes
 * senders waiting for that pair.
 */
#include "dcm/transmission/transmission_handler.h"

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::transmission {

void Transmission_handler_impl::transmit(const Uds_message& request, Uds_response_code_type code,
                                         Confirmation_callback callback)
{
    // Refusing service 0x22 with code 0x31 sends 7F 22 31.
    transmit(request, std::vector<std::uint8_t>{0x7F, request.get_sid(), code}, std::move(callback));
}

void Transmission_handler_impl::transmit(const Uds_message& request, const std::vector<std::uint8_t>& response,
                                         Confirmation_callback callback)
{
    // The addresses are passed on unswapped, so request and response share one key and abandon can
    // find the entry from the request.
    transmit(request.get_sa(), request.get_ta(), request.target_address_type, request.get_global_channel(), response,
             std::move(callback));
}

void Transmission_handler_impl::transmit(std::uint16_t sa, std::uint16_t ta, Target_address_type ta_type,
                                         const Global_channel_id& channel, const std::vector<std::uint8_t>& response,
                                         Confirmation_callback callback)
{
    OZ_DM_LOG_INFO("Transmission_handler_impl::transmit");
    // Returning here leaves no entry behind, and the callback is dropped without being called.
    if (transport == nullptr) {
        OZ_DM_LOG_ERROR("Transmission_handler_impl::transmit: No valid transmit function!");
        return;
    }
    const std::uint32_t key = key_of(sa, ta);
    // Built where the holder keeps it, without a copy of its meta information.
    auto message = std::make_shared<Uds_message>(sa, ta, ta_type, std::vector<std::uint8_t>(response), channel);
    {
        std::unique_lock lock(mutex);
        // The wait releases the mutex, which lets the confirmation in to remove the entry.
        if (!condition.wait_for(lock, confirmation_timeout, [&] { return !pending.contains(key); })) {
            OZ_DM_LOG_ERROR("Transmission_handler_impl::transmit: confirmation of the previous response lost");
            // emplace does not replace an existing entry, so the stale one has to go first.
            pending.erase(key);
        }
        // Registered before Transmit, or a synchronous confirmation would find nothing. The entry
        // holds the message weakly; the handle below takes over the owning pointer.
        pending.emplace(key, Pending{message, std::move(callback)});
    }
    transport->Transmit(std::make_unique<Uds_message_handle>(std::move(message)), channel.first);
}

std::optional<Confirmation_result> Transmission_handler_impl::transmit_confirmation(const Uds_message& response,
                                                                                   bool success)
{
    OZ_DM_LOG_INFO("Transmission_handler_impl::transmit_confirmation");
    std::lock_guard lock(mutex);
    std::optional<Confirmation_result> result;
    const auto entry = pending.find(key_of(response.get_sa(), response.get_ta()));
    if (entry != pending.end() && entry->second.message.lock().get() == &response) {
        // Moved out first, because erasing the entry destroys the callback stored in it.
        Confirmation_callback callback = std::move(entry->second.callback);
        pending.erase(entry);
        result = callback(response, success);
    } else {
        OZ_DM_LOG_ERROR("Transmission_handler_impl::transmit_confirmation: No confirmation callback registered!");
    }
    // Senders of different pairs share this condition, so all are woken and each checks its own
    // key.
    condition.notify_all();
    return result;
}

void Transmission_handler_impl::abandon(const Uds_message& request)
{
    std::lock_guard lock(mutex);
    if (pending.erase(key_of(request.get_sa(), request.get_ta())) != 0) {
        condition.notify_all();
    }
}

} // namespace oz::dm::dcm::transmission
