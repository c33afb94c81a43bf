#pragma once
// The daemon's one point for requesting and releasing networks, by a bit
// mask of channels or, when some channel has partial networks, of partial
// networks; keeps the published network state.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include "config.h"
#include "partial_network.h"

namespace oz::udpnm {

class NmNetworkManagement {
public:
    using Channel_function = std::function<bool(std::uint8_t)>;

    NmNetworkManagement(const NmConfig& config, std::unique_ptr<NmPartialNetwork>&& partial_network,
                        std::function<void()> offer_function, std::function<void()> stop_offer_function,
                        std::function<void(const std::vector<std::uint8_t>&)> update_field_function,
                        Channel_function request_function, Channel_function release_function);
    virtual ~NmNetworkManagement() = default;

    void offer_service();
    void stop_offer_service();
    bool request_network(const std::vector<std::uint8_t>& mask);
    bool release_network(const std::vector<std::uint8_t>& mask);
    void update_channel_status(std::uint8_t channel, bool active);
    void update_pn_statuses(const std::uint8_t* bytes, std::uint16_t length);
    void fill_pn_info(std::uint8_t* destination, std::uint16_t& length);
    std::vector<std::uint8_t> network_state();

protected:
    // For the service subclass, which binds its own functions after its
    // skeleton exists.
    void set_service_functions(std::function<void()> offer, std::function<void()> stop_offer,
                               std::function<void(const std::vector<std::uint8_t>&)> update_field);

private:
    bool request_via_channels(const std::vector<std::uint8_t>& mask);
    bool release_via_channels(const std::vector<std::uint8_t>& mask);
    bool request_via_pn(const std::vector<std::uint8_t>& mask);
    bool release_via_pn(const std::vector<std::uint8_t>& mask);
    void channel_status(std::uint8_t channel, bool active);
    void pn_channel_status(std::uint8_t channel, bool active);
    const std::vector<std::uint8_t>& state_locked() const;

    std::mutex m_offer_lock;
    std::mutex m_nm_lock;
    std::unique_ptr<NmPartialNetwork> m_partial_network;
    std::function<void()> m_offer_function;
    std::function<void()> m_stop_offer_function;
    std::function<void(const std::vector<std::uint8_t>&)> m_update_field_function;
    Channel_function m_request_function;
    Channel_function m_release_function;
    std::vector<std::uint8_t> m_channel_requests;
    std::vector<std::uint8_t> m_channel_status;
    std::uint8_t m_number_of_channels;
    bool m_pn_mode;
};

} // namespace oz::udpnm
