#pragma once

// The UDS server as the diagnostic manager's runtime sees it: it owns the
// conversation manager, the service manager, the transmission manager and
// the application interface factory, configures them from the "dcm"
// section and carries retention, resume and shutdown to them. Requests are
// accepted only between the end of set_config and retention or shutdown:
// the transmission manager's accept flag is the one switch.

#include <memory>

#include "ara/diag/uds_transport.h"
#include "dcm/app_interface/app_interface_factory.h"
#include "dcm/conversation/conversation_manager.h"
#include "dcm/service_handler/service_manager.h"
#include "dcm/transmission/transmission_manager.h"
#include "oz/dm/foundation/runtime/components.h"

namespace oz::dm::dcm {

class DCM final : public foundation::runtime::Dcm_component_if {
public:
    // Without a factory, the real application interfaces are used.
    explicit DCM(std::unique_ptr<app_interface::App_interface_factory> factory = nullptr);
    ~DCM() override;

    void set_dem_interface(dem::Diagnostic_request_dcm_dem_interface* dem);
    void set_persistency(foundation::persistency::Persistency_interface& persistency) override;
    void set_transport_protocol_handler(ara::diag::udstransport::UdsTransportProtocolHandler* handler);
    ara::diag::udstransport::UdsTransportProtocolMgr& get_transport_protocol_mgr() { return transmission_manager; }
    void set_config(const foundation::configuration::Configuration& configuration) override;
    void set_config(const nlohmann::json& dcm);
    void retention() override;
    void resume() override;
    void shutdown() override;

    conversation::Conversation_manager& get_conversation_manager() { return conversation_manager; }

private:
    void stop();

    std::unique_ptr<app_interface::App_interface_factory> factory;
    bool initialised = false;
    conversation::Conversation_manager conversation_manager;
    service_handler::Service_manager service_manager;
    transmission::Transmission_manager transmission_manager;
    bool retained = false;
};

} // namespace oz::dm::dcm
