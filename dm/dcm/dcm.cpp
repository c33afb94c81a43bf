#include "dcm/dcm.h"

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm {

DCM::DCM(std::unique_ptr<app_interface::App_interface_factory> app_factory)
    : factory(app_factory ? std::move(app_factory) : std::make_unique<app_interface::App_interface_factory>()),
      conversation_manager(*factory), service_manager(*factory),
      transmission_manager(conversation_manager, service_manager)
{}

// A DCM destroyed without shutdown (a failed start) still stops its threads.
DCM::~DCM() { stop(); }

void DCM::set_dem_interface(dem::Diagnostic_request_dcm_dem_interface* dem) { service_manager.set_dem_interface(dem); }

void DCM::set_persistency(foundation::persistency::Persistency_interface& persistency)
{
    service_manager.set_persistency(&persistency);
}

void DCM::set_transport_protocol_handler(ara::diag::udstransport::UdsTransportProtocolHandler* handler)
{
    transmission_manager.set_transport_protocol_handler(handler);
}

void DCM::set_config(const foundation::configuration::Configuration& configuration)
{
    set_config(configuration.get_dcm());
}

void DCM::set_config(const nlohmann::json& section)
{
    OZ_DM_LOG_INFO("DM->DCM initialization...");
    nlohmann::json dcm = section;
    conversation_manager.set_config(dcm);
    service_manager.set_config(dcm);
    transmission_manager.start();
    initialised = true;
    transmission_manager.set_accept_requests(true);
}

void DCM::retention()
{
    if (retained) {
        OZ_DM_LOG_INFO("DM->DCM is already in retention state ...");
        return;
    }
    retained = true;
    OZ_DM_LOG_INFO("DM->DCM retention ...");
    transmission_manager.set_accept_requests(false);
    conversation_manager.retention();
    service_manager.retention();
}

void DCM::resume()
{
    if (!retained) {
        OZ_DM_LOG_INFO("DM->DCM is already in running state ...");
        return;
    }
    retained = false;
    OZ_DM_LOG_INFO("DM->DCM resume ...");
    // Once shut down (or never configured) nothing would serve an accepted
    // request: its tester would wait for an answer that never comes.
    if (initialised) {
        transmission_manager.set_accept_requests(true);
    }
}

void DCM::shutdown()
{
    OZ_DM_LOG_INFO("DM->DCM shutdown requested ...");
    stop();
}

void DCM::stop()
{
    if (!initialised) {
        return;
    }
    initialised = false;
    transmission_manager.set_accept_requests(false);
    // Running requests are cancelled first, so that application calls
    // waiting for a reply end and the workers can be joined within a bound.
    conversation_manager.cancel_all();
    service_manager.shutdown();
    conversation_manager.shutdown();
    transmission_manager.shutdown();
}

} // namespace oz::dm::dcm
