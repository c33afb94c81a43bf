#include "standin/standin_components.h"

#include "oz/dm/foundation/logging.h"

namespace oz::dm::standin {

namespace {

using namespace oz::dm::foundation;

class Dcm final : public runtime::Dcm_component_if {
public:
    void set_persistency(persistency::Persistency_interface&) override {}
    void set_config(const configuration::Configuration& configuration) override
    {
        OZ_DM_LOG_INFO("DM->DCM initialization...");
        configuration.get_dcm();
        accepting = true;
    }
    void shutdown() override
    {
        OZ_DM_LOG_INFO("DM->DCM shutdown requested ...");
        accepting = false;
    }
    void retention() override
    {
        if (retained) {
            OZ_DM_LOG_INFO("DM->DCM is already in retention state ...");
            return;
        }
        OZ_DM_LOG_INFO("DM->DCM retention ...");
        retained = true;
        accepting = false;
    }
    void resume() override
    {
        if (!retained) {
            OZ_DM_LOG_INFO("DM->DCM is already in running state ...");
            return;
        }
        OZ_DM_LOG_INFO("DM->DCM resume ...");
        retained = false;
        accepting = true;
    }

private:
    bool accepting = false;
    bool retained = false;
};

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

class Doip final : public Component_if {
public:
    void set_config(const configuration::Configuration& configuration) override
    {
        OZ_DM_LOG_INFO("DM->DOIP Initialization ...");
        configuration.get_doip();
        configuration.get_sw_cluster();
    }
    void start() override {}
    void shutdown() override { OZ_DM_LOG_INFO("DM->DOIP shutdown requested ..."); }
    void stop() override {}
    void reset() override {}
};

} // namespace

runtime::Components create_components(std::uint8_t)
{
    return {std::make_unique<Dcm>(), std::make_unique<Dem>(), std::make_unique<Doip>()};
}

} // namespace oz::dm::standin
