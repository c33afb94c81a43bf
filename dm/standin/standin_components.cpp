/*
 * Builds the component set of the runtime: a DCM, a DoIP transport and a small DEM. The DCM and
 * the transport need each other, so the DCM is made first, the transport gets its manager, and the
 * DCM then gets a pointer back. The DEM stands apart from both and works as a small state machine
 * on two flags.
 */
#include "standin/standin_components.h"

#include "dcm/dcm.h"
#include "doip.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::standin {

namespace {

using namespace oz::dm::foundation;

// set_config ignores its argument and sets initialised; retention needs that flag and sets
// retained; resume needs both and clears retained. The pair can therefore repeat, while a second
// retention without a resume between them changes nothing.
class Dem final : public runtime::Dem_component_if {
public:
    void set_persistency(persistency::Persistency_interface&) override {}
    void set_config(const nlohmann::json&) override
    {
        OZ_DM_LOG_INFO("DM->DEM initialization...");
        initialised = true;
        OZ_DM_LOG_INFO("DM->DEM initialization successfully finished");
    }
    void shutdown() override
    {
        OZ_DM_LOG_INFO("DM->DEM shutdown requested ...");
        OZ_DM_LOG_INFO("DM->DEM shutdown finished ...");
    }
    void retention() override
    {
        if (!initialised) {
            OZ_DM_LOG_INFO("DM->DEM retention called while DEM is uninitialized.");
            return;
        }
        if (retained) {
            OZ_DM_LOG_INFO("DM->DEM retention call ignored (DEM is already preparing for shutdown).");
            return;
        }
        OZ_DM_LOG_INFO("DM->DEM PRE-shutdown requested ...");
        retained = true;
        OZ_DM_LOG_INFO("DM->DEM PRE-shutdown finished ...");
    }
    void resume() override
    {
        OZ_DM_LOG_INFO("DM->DEM resume requested ...");
        if (!initialised) {
            OZ_DM_LOG_INFO("DM->DEM resume not executed because DEM was not initialized successfully");
            return;
        }
        if (!retained) {
            OZ_DM_LOG_INFO("DM->DEM resume call ignored (DEM resume was called without a previous retention call.");
            return;
        }
        retained = false;
        OZ_DM_LOG_INFO("DM->DEM resume finished ...");
    }

private:
    bool initialised = false;
    bool retained = false;
};

} // namespace

runtime::Components create_components(std::uint8_t handler_id)
{
    auto dcm = std::make_unique<oz::dm::dcm::DCM>();
    // The runtime destroys the DoIP component before the DCM, whose manager
    // it refers to; the DCM sends every response through the DoIP component.
    auto doip = oz::dm::doip::create_component(handler_id, dcm->get_transport_protocol_mgr());
    dcm->set_transport_protocol_handler(doip.get());
    // Moving the unique_ptrs hands over ownership but leaves the objects where they are, so the
    // manager reference and the raw handler pointer stay valid.
    return {std::move(dcm), std::make_unique<Dem>(), std::move(doip)};
}

} // namespace oz::dm::standin
