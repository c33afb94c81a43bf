#include "doip.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "network/network.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::doip {

DOIP::DOIP(std::uint8_t handler_id, ara::diag::udstransport::UdsTransportProtocolMgr& manager,
           std::unique_ptr<network::Network_if> network, std::unique_ptr<wrapper::Upper_layer_if> upper,
           std::uint16_t port, std::unique_ptr<app_interface::Power_mode_handler_if> power_mode,
           std::unique_ptr<app_interface::Vin_handler_if> vin)
    : UdsTransportProtocolHandler(manager, handler_id), m_network(std::move(network)), m_lower(*m_network, port),
      m_upper(std::move(upper)), m_core(m_lower, m_upper.get(), nullptr, std::move(power_mode), 10, std::move(vin))
{}

DOIP::~DOIP() { shutdown(); }

void DOIP::set_config(const oz::dm::foundation::configuration::Configuration& configuration)
{
    OZ_DM_LOG_INFO("DM->DOIP Initialization ...");
    try {
        m_network->set_config(configuration);
        m_network->populate_active_interfaces();
        m_core.set_config(configuration);
    } catch (const std::exception& e) {
        // The runtime ends the start without saying why: say it here.
        OZ_DM_LOG_FATAL(std::string("DM->DOIP configuration refused: ") + e.what());
        throw;
    }
    m_core.start();
    m_lower.set_doip_core(&m_core);
    m_upper->set_doip_core(&m_core);
    m_configured = true;
    m_core.set_activation_line(true);
    m_core.doip_local_ip_addr_assignment_chg(0, 0);
    if (!m_lower.are_servers_running()) {
        // A wrong interface or address, or the port taken: running on
        // without the servers would serve nobody while looking started.
        const std::string reason = "DM->DOIP: the DoIP servers could not start on " +
            configuration.get_doip().value("network", nlohmann::json::array()).dump() +
            " (interface, address or port not available)";
        OZ_DM_LOG_FATAL(reason);
        throw std::runtime_error(reason);
    }
}

void DOIP::shutdown()
{
    if (m_shut_down) {
        return;
    }
    m_shut_down = true;
    OZ_DM_LOG_INFO("DM->DOIP shutdown requested ...");
    // A server thread may wait inside the core for a power mode or VIN
    // answer while holding the core's lock: release it before the activation
    // line needs that lock.
    m_core.cancel_requests();
    if (m_configured) {
        m_core.set_activation_line(false);
    }
    m_core.shutdown();
    m_lower.shutdown();
    m_network->shutdown();
}

void DOIP::Stop() { transport_protocol_mgr->HandlerStopped(GetHandlerId()); }

void DOIP::Transmit(ara::diag::udstransport::UdsMessageHandlePtr message, std::uint32_t channel_id)
{
    ara::diag::udstransport::UdsMessageHandlePtr owner = std::move(message);
    m_upper->transmit(owner, channel_id);
}

std::unique_ptr<DOIP> create_component(std::uint8_t handler_id,
                                       ara::diag::udstransport::UdsTransportProtocolMgr& manager, std::uint16_t port)
{
    auto network = std::make_unique<network::Network>(std::make_unique<network::Socket_handler>(), nullptr);
    auto upper = std::make_unique<wrapper::Upper_layer_wrapper>(handler_id, manager);
    return std::make_unique<DOIP>(handler_id, manager, std::move(network), std::move(upper), port);
}

} // namespace oz::dm::doip
