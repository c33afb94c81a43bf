#include "partial_network.h"

#include <algorithm>
#include <stdexcept>

namespace oz::udpnm {

NmPartialNetwork::NmPartialNetwork(const NmConfig& config)
    : m_pn_status(config.PnInfoLength, 0), m_pn_requests(config.PnInfoLength, 0)
{
    for (const auto& pn : config.pn_configs)
        m_entries.try_emplace(pn.Id,
                              Entry{pn.channel_ids, std::vector<std::uint8_t>(config.NumberOfChannels / 8 + 1, 0)});
}

std::size_t NmPartialNetwork::channel_count(std::uint8_t pn) const
{
    auto found = m_entries.find(pn);
    return found == m_entries.end() ? 0 : found->second.channels.size();
}

std::uint8_t NmPartialNetwork::channel_at(std::uint8_t pn, std::size_t index) const
{
    auto found = m_entries.find(pn);
    return found == m_entries.end() ? 255 : found->second.channels.at(index);
}

bool NmPartialNetwork::mark_channel(std::uint8_t pn, std::uint8_t channel)
{
    auto found = m_entries.find(pn);
    if (found == m_entries.end() || !bits::fits(found->second.requested_channels, channel))
        return false;
    bits::set(found->second.requested_channels, channel, true);
    return true;
}

bool NmPartialNetwork::unmark_channel(std::uint8_t pn, std::uint8_t channel)
{
    auto found = m_entries.find(pn);
    if (found == m_entries.end() || !bits::fits(found->second.requested_channels, channel))
        return false;
    bits::set(found->second.requested_channels, channel, false);
    return true;
}

bool NmPartialNetwork::is_channel_marked_by_other(std::uint8_t pn, std::uint8_t channel) const
{
    for (const auto& [id, entry] : m_entries)
        if (id != pn && bits::fits(entry.requested_channels, channel) && bits::test(entry.requested_channels, channel))
            return true;
    return false;
}

bool NmPartialNetwork::channel_deactivated(std::uint8_t channel, bool active)
{
    if (active)
        return false;
    for (auto& [id, entry] : m_entries) {
        if (bits::fits(entry.requested_channels, channel)) {
            bits::set(entry.requested_channels, channel, false);
            return true;
        }
    }
    return false;
}

bool NmPartialNetwork::update_pn_status(const std::uint8_t* bytes, std::uint16_t length)
{
    bool changed = false;
    for (const auto& [k, entry] : m_entries) {
        const bool given = k < 8u * length;
        const bool value = given && ((bytes[k / 8] >> (k % 8)) & 1);
        if (bits::fits(m_pn_status, k)) {
            if (bits::test(m_pn_status, k) != value) {
                bits::set(m_pn_status, k, value);
                changed = true;
            }
        } else if (value) {
            changed = true;
        }
    }
    return changed;
}

void NmPartialNetwork::copy_pn_requests(std::uint8_t* destination, std::uint16_t& length) const
{
    std::copy(m_pn_requests.begin(), m_pn_requests.end(), destination);
    length = static_cast<std::uint16_t>(m_pn_requests.size());
}

bool NmPartialNetwork::set_pn_request(std::uint8_t pn)
{
    if (!bits::fits(m_pn_requests, pn))
        return false;
    bits::set(m_pn_requests, pn, true);
    return true;
}

bool NmPartialNetwork::clear_pn_request(std::uint8_t pn)
{
    if (!bits::fits(m_pn_requests, pn))
        return false;
    bits::set(m_pn_requests, pn, false);
    return true;
}

} // namespace oz::udpnm
