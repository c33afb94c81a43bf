#include "standin/standin_components.h"

#include "ara/diag/uds_transport.h"
#include "doip.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::standin {

namespace {

using namespace oz::dm::foundation;

namespace uds = ara::diag::udstransport;

// Without a UDS server every request is refused, as the real core refuses
// them before it is configured: testers get a negative acknowledgement.
class Refusing_transmission_manager final : public uds::UdsTransportProtocolMgr {
public:
    std::pair<uds::IndicationResult, uds::UdsMessageHandlePtr>
    IndicateMessage(std::uint16_t, std::uint16_t, uds::TargetAddressType, uds::GlobalChannelIdentifier, std::size_t,
                    std::shared_ptr<uds::MetaInfoMap>) override
    {
        return {uds::IndicationResult::kIndicationBusy, nullptr};
    }
    void NotifyMessageFailure(uds::UdsMessageHandlePtr) override {}
    void HandleMessage(uds::UdsMessageHandlePtr) override {}
    void TransmitConfirmation(uds::UdsMessageHandlePtr, uds::TransmissionResult) override {}
    void ChannelReestablished(uds::GlobalChannelIdentifier) override {}
    void HandlerStopped(std::uint8_t) override {}
};

class Dcm final : public runtime::Dcm_component_if {
public:
    uds::UdsTransportProtocolMgr& get_transport_protocol_mgr() { return transmission_manager; }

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
    Refusing_transmission_manager transmission_manager;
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

} // namespace

runtime::Components create_components(std::uint8_t handler_id)
{
    auto dcm = std::make_unique<Dcm>();
    // The runtime destroys the DoIP component before the DCM, whose manager
    // it refers to.
    auto doip = oz::dm::doip::create_component(handler_id, dcm->get_transport_protocol_mgr());
    return {std::move(dcm), std::make_unique<Dem>(), std::move(doip)};
}

} // namespace oz::dm::standin
