#include "components/diagmand_components.h"

#include "dcm/dcm.h"
#include "dem/config/setup_config.h"
#include "dem/dem/dem.h"
#include "dem/services_impl/communication_services.h"
#include "doip.h"

namespace oz::dm {

namespace {

using namespace oz::dm::foundation;

// The DEM with what builds it; the DEM goes first, its builder and the
// services' factory after it.
class Configured_dem final : public runtime::Dem_component_if {
public:
    Configured_dem() { dem.set_setup_config(&builder); }

    void set_persistency(persistency::Persistency_interface& storage) override { dem.set_persistency(storage); }
    void set_config(const nlohmann::json& section) override { dem.set_config(section); }
    void retention() override { dem.retention(); }
    void resume() override { dem.resume(); }
    void shutdown() override { dem.shutdown(); }
    dem::Diagnostic_request_dcm_dem_interface& service_manager() { return dem.get_service_manager(); }

private:
    std::unique_ptr<dem::Service_factory> factory = dem::create_communication_service_factory();
    dem::config::Setup_config builder{*factory};
    dem::DEM dem;
};

} // namespace

runtime::Components create_components(std::uint8_t handler_id)
{
    auto dcm = std::make_unique<oz::dm::dcm::DCM>();
    auto dem = std::make_unique<Configured_dem>();
    // Refused with "not OK" until the DEM runs; the runtime destroys the DCM
    // before the DEM.
    dcm->set_dem_interface(&dem->service_manager());
    // The runtime destroys the DoIP component before the DCM, whose manager
    // it refers to; the DCM sends every response through the DoIP component.
    auto doip = oz::dm::doip::create_component(handler_id, dcm->get_transport_protocol_mgr());
    dcm->set_transport_protocol_handler(doip.get());
    return {std::move(dcm), std::move(dem), std::move(doip)};
}

} // namespace oz::dm
