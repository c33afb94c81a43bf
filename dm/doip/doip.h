#pragma once

// The DoIP transport as one component of the diagnostic manager: towards
// the runtime it is configured (set_config) and stopped (shutdown); towards
// the diagnostic communication core it is the transport that sends every
// response (Transmit). It owns the whole stack and fixes the order in which
// its parts start and stop.
//
// built -> configured and running (set_config: core thread and servers,
// testers served) -> shut down (every thread joined) -> destroyed.

#include <cstdint>
#include <memory>

#include "ara/diag/uds_transport.h"
#include "network/network_if.h"
#include "oz/dm/foundation/component_if.h"
#include "wrapper/doip_core.h"
#include "wrapper/lower_layer_wrapper.h"
#include "wrapper/upper_layer_wrapper.h"

namespace oz::dm::doip {

class DOIP final :
    public oz::dm::foundation::Component_if,
    public ara::diag::udstransport::UdsTransportProtocolHandler {
public:
    // `port` is the DoIP port, 13400; tests that share a machine pass their
    // own. Empty `power_mode` and `vin` make the handlers of the
    // applications' services.
    DOIP(std::uint8_t handler_id, ara::diag::udstransport::UdsTransportProtocolMgr& manager,
         std::unique_ptr<network::Network_if> network, std::unique_ptr<wrapper::Upper_layer_if> upper,
         std::uint16_t port = wrapper::doip_port,
         std::unique_ptr<app_interface::Power_mode_handler_if> power_mode = nullptr,
         std::unique_ptr<app_interface::Vin_handler_if> vin = nullptr);
    ~DOIP() override;

    void set_config(const oz::dm::foundation::configuration::Configuration& configuration) override;
    void start() override {}
    void shutdown() override;
    void stop() override {}
    void reset() override {}

    void Stop() override;
    void Transmit(ara::diag::udstransport::UdsMessageHandlePtr message, std::uint32_t channel_id) override;

private:
    std::unique_ptr<network::Network_if> m_network;
    wrapper::Lower_layer_wrapper m_lower;
    std::unique_ptr<wrapper::Upper_layer_if> m_upper;
    wrapper::Doip_core m_core;
    bool m_configured = false;
    bool m_shut_down = false;
};

// The stack as the diagnostic manager builds it: a network on the Linux
// sockets and an upper layer wrapper on `manager`.
std::unique_ptr<DOIP> create_component(std::uint8_t handler_id,
                                       ara::diag::udstransport::UdsTransportProtocolMgr& manager,
                                       std::uint16_t port = wrapper::doip_port);

} // namespace oz::dm::doip
