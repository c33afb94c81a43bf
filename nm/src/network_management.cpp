/*
 * Translates request and release masks into calls per channel and publishes the resulting network
 * status. In channel mode a mask bit stands for a channel; in PN mode it stands for a partial
 * network, which is mapped to its channels through the NmPartialNetwork object. m_channel_requests
 * remembers which channels were successfully requested, so that repeated or overlapping requests
 * do not reach the request function again. m_nm_lock guards requests and status, and a separate
 * m_offer_lock keeps offering and withdrawing the service apart.
 */
#include "network_management.h"

#include <algorithm>
#include <exception>
#include "log.h"

namespace oz::udpnm {

// Both bit fields are rounded up to whole bytes: 8 channels take (8 + 7) / 8 = 1 byte, 9 channels
// take 2. PN mode needs the configuration switch and the object together, because the PN paths use
// the pointer without testing it.
NmNetworkManagement::NmNetworkManagement(const NmConfig& config, std::unique_ptr<NmPartialNetwork>&& partial_network,
                                         std::function<void()> offer_function,
                                         std::function<void()> stop_offer_function,
                                         std::function<void(const std::vector<std::uint8_t>&)> update_field_function,
                                         Channel_function request_function, Channel_function release_function)
    : m_partial_network(std::move(partial_network)), m_offer_function(std::move(offer_function)),
      m_stop_offer_function(std::move(stop_offer_function)), m_update_field_function(std::move(update_field_function)),
      m_request_function(std::move(request_function)), m_release_function(std::move(release_function)),
      m_channel_requests((config.NumberOfChannels + 7) / 8, 0), m_channel_status((config.NumberOfChannels + 7) / 8, 0),
      m_number_of_channels(config.NumberOfChannels), m_pn_mode(config.pn_enabled() && m_partial_network != nullptr)
{}

// Replaces the three functions without taking a lock, so it has to run before another thread can
// offer the service or update a status.
void NmNetworkManagement::set_service_functions(std::function<void()> offer, std::function<void()> stop_offer,
                                                std::function<void(const std::vector<std::uint8_t>&)> update_field)
{
    m_offer_function = std::move(offer);
    m_stop_offer_function = std::move(stop_offer);
    m_update_field_function = std::move(update_field);
}

// A std::exception from the offer is logged and goes no further, so the caller cannot tell that
// the offer failed.
void NmNetworkManagement::offer_service()
{
    std::lock_guard offer_lock(m_offer_lock);
    try {
        m_offer_function();
    } catch (const std::exception& error) {
        log_fatal("Fatal errors while offering Network Management service", error.what());
    }
}

void NmNetworkManagement::stop_offer_service()
{
    // Not under nm_lock: stopping the offer waits for service calls under
    // way, and those take nm_lock.
    std::lock_guard offer_lock(m_offer_lock);
    m_stop_offer_function();
}

// The lock is held for the whole mask, including the calls to the request function, so a release
// or status update from another thread waits until it is done.
bool NmNetworkManagement::request_network(const std::vector<std::uint8_t>& mask)
{
    std::lock_guard lock(m_nm_lock);
    log_info("Request network called via interface");
    return m_pn_mode ? request_via_pn(mask) : request_via_channels(mask);
}

bool NmNetworkManagement::release_network(const std::vector<std::uint8_t>& mask)
{
    std::lock_guard lock(m_nm_lock);
    log_info("Release network called via interface");
    return m_pn_mode ? release_via_pn(mask) : release_via_channels(mask);
}

bool NmNetworkManagement::request_via_channels(const std::vector<std::uint8_t>& mask)
{
    log_debug("Requesting network ...");
    // A mask that is too short is refused as a whole, before a channel is touched. With 10
    // channels the field has 2 bytes, so a 1-byte mask fails; a 3-byte mask passes, and n =
    // min(24, 10) = 10 leaves its surplus bits unread.
    if (mask.size() < m_channel_requests.size()) {
        log_error("Invalid network mask size by requesting network via channels, request ignored");
        return false;
    }
    const unsigned n = std::min<unsigned>(8 * mask.size(), m_number_of_channels);
    for (unsigned i = 0; i < n; ++i) {
        if (!bits::test(mask, i))
            continue;
        log_debug("Requesting network for Channel Id ", i);
        // Already requested channels are skipped, which makes a repeated request harmless and
        // still successful.
        if (bits::test(m_channel_requests, i))
            continue;
        // A failure stops the loop without undoing earlier channels. Their bits stay set, so a
        // retry skips them and resumes with the one that failed.
        if (!m_request_function(static_cast<std::uint8_t>(i))) {
            log_error("Failure by requesting network for Channel Id ", i);
            return false;
        }
        bits::set(m_channel_requests, i, true);
    }
    return true;
}

bool NmNetworkManagement::release_via_channels(const std::vector<std::uint8_t>& mask)
{
    log_debug("Release network ...");
    if (mask.size() < m_channel_requests.size()) {
        log_error("Invalid network mask size by releasing network via channels, request ignored");
        return false;
    }
    const unsigned n = std::min<unsigned>(8 * mask.size(), m_number_of_channels);
    for (unsigned i = 0; i < n; ++i) {
        if (!bits::test(mask, i))
            continue;
        log_debug("Releasing network for Channel Id ", i);
        // Only channels on record as requested are released; for others the mask bit has no
        // effect.
        if (!bits::test(m_channel_requests, i))
            continue;
        if (!m_release_function(static_cast<std::uint8_t>(i))) {
            log_error("Failure by releasing network for Channel Id ", i);
            return false;
        }
        // Cleared only after success, so a channel whose release failed is tried again by the next
        // call.
        bits::set(m_channel_requests, i, false);
    }
    return true;
}

bool NmNetworkManagement::request_via_pn(const std::vector<std::uint8_t>& mask)
{
    log_debug("Requesting PN network ...");
    auto& pn = *m_partial_network;
    if (mask.size() < pn.pn_mask_bytes()) {
        log_error("Invalid network mask size by requesting network via PN, request ignored");
        return false;
    }
    const unsigned n = std::min<unsigned>(8 * mask.size(), pn.pn_count());
    for (unsigned k = 0; k < n; ++k) {
        if (!bits::test(mask, k))
            continue;
        log_debug("Requesting network for PN Id ", k);
        const auto id = static_cast<std::uint8_t>(k);
        for (std::size_t j = 0; j < pn.channel_count(id); ++j) {
            const std::uint8_t c = pn.channel_at(id, j);
            // Guards the bit field, since the channel id comes from the PN mapping and not from
            // the loop bound. An id outside the range still goes to the request function, but
            // leaves no bit behind.
            const bool in_range = c < m_number_of_channels && bits::fits(m_channel_requests, c);
            // Another PN may have requested this channel already. It is then only marked for this
            // PN as well, so that the release path can see that both use it.
            if (in_range && bits::test(m_channel_requests, c)) {
                pn.mark_channel(id, c);
                continue;
            }
            if (!m_request_function(c)) {
                log_error("Failure by requesting network for Channel Id ", c);
                return false;
            }
            if (in_range)
                bits::set(m_channel_requests, c, true);
            pn.mark_channel(id, c);
        }
        // Reached only when all channels of this PN were obtained; a failure above returns with
        // the PN request not set.
        pn.set_pn_request(id);
    }
    return true;
}

bool NmNetworkManagement::release_via_pn(const std::vector<std::uint8_t>& mask)
{
    log_debug("Releasing PN network ...");
    auto& pn = *m_partial_network;
    if (mask.size() < pn.pn_mask_bytes()) {
        log_error("Invalid network mask size by releasing network via PN, release ignored");
        return false;
    }
    const unsigned n = std::min<unsigned>(8 * mask.size(), pn.pn_count());
    for (unsigned k = 0; k < n; ++k) {
        if (!bits::test(mask, k))
            continue;
        log_debug("Releasing network for PN Id ", k);
        const auto id = static_cast<std::uint8_t>(k);
        for (std::size_t j = 0; j < pn.channel_count(id); ++j) {
            const std::uint8_t c = pn.channel_at(id, j);
            // A shared channel stays up until its last user lets go. If PN 0 and PN 1 both marked
            // channel 3, releasing PN 0 only removes its mark, and releasing PN 1 afterwards calls
            // the release function.
            if (c < m_number_of_channels && bits::fits(m_channel_requests, c) && bits::test(m_channel_requests, c) &&
                !pn.is_channel_marked_by_other(id, c)) {
                if (!m_release_function(c)) {
                    log_error("Failure by releasing network for Channel Id ", c);
                    return false;
                }
                bits::set(m_channel_requests, c, false);
            }
            pn.unmark_channel(id, c);
        }
        // As with requests, a failed channel returns earlier, so the PN request stays set and the
        // release can be repeated.
        pn.clear_pn_request(id);
    }
    return true;
}

void NmNetworkManagement::update_channel_status(std::uint8_t channel, bool active)
{
    std::lock_guard lock(m_nm_lock);
    if (m_pn_mode)
        pn_channel_status(channel, active);
    else
        channel_status(channel, active);
}

void NmNetworkManagement::channel_status(std::uint8_t channel, bool active)
{
    log_debug("Update channel status triggered for Channel Id ", channel, active ? ", Active" : ", Inactive");
    // Limits the id to configured channels: with 10 channels in 2 bytes, min(10, 16) = 10 keeps
    // the padding bits out of use.
    const unsigned m = std::min<unsigned>(m_number_of_channels, 8 * m_channel_status.size());
    if (channel < m) {
        // An unchanged status ends here, so the field is not updated again for the same value.
        if (bits::test(m_channel_status, channel) == active)
            return;
        bits::set(m_channel_status, channel, active);
    } else if (!active) {
        return;
    }
    log_debug("Channel statuses updated to network interface field");
    m_update_field_function(m_channel_status);
}

void NmNetworkManagement::pn_channel_status(std::uint8_t channel, bool active)
{
    log_debug("Update channel status triggered for PN channel Id ", channel, active ? ", Active" : ", Inactive");
    // Called for both values of the flag, not just for inactive channels; the field is updated
    // only when the call returns true.
    if (m_partial_network->channel_deactivated(channel, active))
        m_update_field_function(m_partial_network->pn_status());
}

void NmNetworkManagement::update_pn_statuses(const std::uint8_t* bytes, std::uint16_t length)
{
    std::lock_guard lock(m_nm_lock);
    if (!m_pn_mode)
        return;
    log_debug("Update PN statuses triggered");
    if (m_partial_network->update_pn_status(bytes, length)) {
        log_debug("PN statuses updated to network interface field");
        m_update_field_function(m_partial_network->pn_status());
    }
}

// Outside PN mode the destination and the length are left exactly as the caller passed them.
void NmNetworkManagement::fill_pn_info(std::uint8_t* destination, std::uint16_t& length)
{
    std::lock_guard lock(m_nm_lock);
    if (m_pn_mode)
        m_partial_network->copy_pn_requests(destination, length);
}

// Returns a reference into guarded data, so the caller must hold m_nm_lock for as long as it uses
// the result.
const std::vector<std::uint8_t>& NmNetworkManagement::state_locked() const
{
    return m_pn_mode ? m_partial_network->pn_status() : m_channel_status;
}

std::vector<std::uint8_t> NmNetworkManagement::network_state()
{
    std::lock_guard lock(m_nm_lock);
    // The copy for the caller is made before the lock is released, so later updates cannot change
    // it.
    return state_locked();
}

} // namespace oz::udpnm
