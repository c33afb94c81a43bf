#pragma once
// Connects the classic module to the daemon: owns the module's tables,
// registers the daemon's functions behind the module's callouts and forwards
// the daemon's calls into the module.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include "classic/callouts.h"
#include "classic/udpnm_tables.h"
#include "config.h"

namespace oz::udpnm {

struct NmBinderFunctions {
    // [0] network mode, [1] bus sleep, [2] prepare bus sleep.
    std::vector<Mode_callout> mode_callouts;
    // [0] transmit, [1] trigger transmit, [2] rx indication.
    std::vector<Pdu_function> pdu_functions;
};

class NmClassicBinder {
public:
    explicit NmClassicBinder(NmBinderFunctions&& functions);
    ~NmClassicBinder();
    NmClassicBinder(const NmClassicBinder&) = delete;
    NmClassicBinder& operator=(const NmClassicBinder&) = delete;

    // Builds the module's tables from the configuration and initialises the
    // module. Throws std::out_of_range for a partial-network id beyond the
    // partial-network information.
    void apply_configuration(const NmConfig& config);

    void main_function(std::uint8_t channel);
    bool network_request(std::uint8_t channel);
    bool network_release(std::uint8_t channel);
    bool read_user_data(std::uint8_t channel, std::uint8_t* destination);
    void rx_indication(std::uint8_t pdu_id, const std::uint8_t* data, std::uint16_t length);
    void tx_confirmation(std::uint8_t pdu_id);

private:
    UdpNmStorage m_storage;
    UdpNmConfig m_root;
    bool m_applied = false;
};

} // namespace oz::udpnm
