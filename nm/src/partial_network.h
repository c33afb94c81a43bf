#pragma once
// What the daemon knows of partial networks: their channels, which channels
// were requested on behalf of which partial network, which partial networks
// this node requests and which are active on the network. Plain data; the
// network-management object's lock guards it.
#include <cstdint>
#include <unordered_map>
#include <vector>
#include "config.h"

namespace oz::udpnm {

class NmPartialNetwork {
public:
    explicit NmPartialNetwork(const NmConfig& config);

    std::size_t pn_count() const { return m_entries.size(); }
    std::size_t pn_mask_bytes() const { return pn_count() / 8 + (pn_count() % 8 != 0 ? 1 : 0); }
    std::size_t channel_count(std::uint8_t pn) const;
    // 255 when `pn` has no entry; throws std::out_of_range for an index
    // beyond the entry's channels.
    std::uint8_t channel_at(std::uint8_t pn, std::size_t index) const;
    bool mark_channel(std::uint8_t pn, std::uint8_t channel);
    bool unmark_channel(std::uint8_t pn, std::uint8_t channel);
    bool is_channel_marked_by_other(std::uint8_t pn, std::uint8_t channel) const;
    bool channel_deactivated(std::uint8_t channel, bool active);
    bool update_pn_status(const std::uint8_t* bytes, std::uint16_t length);
    void copy_pn_requests(std::uint8_t* destination, std::uint16_t& length) const;
    bool set_pn_request(std::uint8_t pn);
    bool clear_pn_request(std::uint8_t pn);
    const std::vector<std::uint8_t>& pn_status() const { return m_pn_status; }
    const std::vector<std::uint8_t>& pn_requests() const { return m_pn_requests; }

private:
    struct Entry {
        std::vector<std::uint8_t> channels;
        std::vector<std::uint8_t> requested_channels;
    };
    std::unordered_map<std::uint8_t, Entry> m_entries;
    std::vector<std::uint8_t> m_pn_status;
    std::vector<std::uint8_t> m_pn_requests;
};

namespace bits {

inline bool fits(const std::vector<std::uint8_t>& v, unsigned bit) { return bit < 8 * v.size(); }
inline bool test(const std::vector<std::uint8_t>& v, unsigned bit) { return (v[bit / 8] >> (bit % 8)) & 1; }
inline void set(std::vector<std::uint8_t>& v, unsigned bit, bool value)
{
    if (value)
        v[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    else
        v[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
}

} // namespace bits
} // namespace oz::udpnm
