// The database's headers first: they name Wexa::DataLayer from inside
// Wexa::Mapping, where the mapping library's DataLayer would hide it.
#include "sfw/db/Mapping/DataHandler/ServiceDataHandlerOutputBaseImplDBData.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"

#include "mapping_car_service.h"

#include "mapping_can_table.h"
#include "mapping_car_handlers.h"

#include "OEMDispatcher.h"
#include "Wexa/Mapping/XObjectRefBase.h"
#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"
#include "sfw/mapping/DataHandler/ServiceDataHandlerInputBase.h"

#include <string>

namespace sfw_mapping_example {

namespace {

// The function unit of the list; the example has no other ZRB unit.
void start_units(Poco::SharedPtr<Wexa::Mapping::IMappingServiceManager> manager)
{
    auto* unit = dynamic_cast<Car_list_unit*>(manager->getLsgInputDataHandler(kListUnit));
    if (unit != nullptr) {
        unit->start();
    }
}

} // namespace

int32_t Car_mapping_service::getServiceId(const std::string& name)
{
    return name == kCarService ? kCarServiceId : UNKNOWN_SERVICE_ID_VALUE;
}

Wexa::Mapping::OperationResult::Enum Car_mapping_service::handleDeleteXObjectRequested(const std::string&,
                                                                                       const std::string&,
                                                                                       const Wexa::Data::XObjectBase&)
{
    return Wexa::Mapping::OperationResult::ErrorOnUpdate;
}

void Car_mapping_service::received(const void*, OEMInterface::IPCReceiveMessagePayload& payload)
{
    recvIPCMessage(payload.length, payload.message);
}

void Car_mapping_service::handleIPCStatusChanged(uint32_t, bool isAvailable)
{
    say(std::string("the vehicle bus is ") + (isAvailable ? "available" : "unavailable"));
    processIPCModuleAvailabe(isAvailable, &start_units);
    if (isAvailable) {
        return;
    }
    // Without the bus the last values are no longer current: the frame
    // counts as reported invalid, until a valid one comes again.
    auto manager = currentManager();
    auto* can = manager.isNull() ? nullptr : manager->getCANDataHandler();
    if (can != nullptr) {
        can->handleIPCMessageCAN(MsgParamCAN_t{kCarFrame, 0, 1}, nullptr, 0);
    }
}

uint32_t Car_mapping_service::getOwnIPCAddress()
{
    return 0x43415231; // 'CAR1'
}

Poco::SharedPtr<Wexa::Mapping::XObjectRefBase>
Car_factories::createXObjectReferenceResolver(Wexa::Mapping::IMappingServiceManagerContainer*)
{
    return new Wexa::Mapping::XObjectRefBase; // no references between the signals
}

Poco::SharedPtr<Wexa::Mapping::DataHandler::CANDataHandlerBase>
Car_factories::createCANDataHandler(Wexa::Mapping::IMappingServiceManagerContainer* c)
{
    auto* handler = new Car_can_handler(c, *m_service);
    m_can = handler;
    const Poco::SharedPtr<Wexa::Mapping::ISynchronizedServiceDataHandler> queue = m_service;
    handler->setSynchronizedServiceDataHandler(queue);
    return m_can;
}

void Car_factories::detach()
{
    if (!m_can.isNull()) {
        m_can->setSynchronizedServiceDataHandler(nullptr);
        m_can = nullptr;
    }
}

Poco::SharedPtr<Wexa::Mapping::DataHandler::DiagInputDataHandlerBase>
Car_factories::createDiagInputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*)
{
    return {};
}

Poco::SharedPtr<Wexa::Mapping::DataHandler::LsgInputDataHandlerBase>
Car_factories::createLsgInputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer* c, uint8_t lsgId)
{
    if (lsgId != kListUnit) {
        return {};
    }
    return new Car_list_unit(c, *m_service);
}

Poco::SharedPtr<Wexa::Mapping::DataHandler::LsgOutputDataHandlerBase>
Car_factories::createLsgOutputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*, uint8_t)
{
    return {};
}

Poco::SharedPtr<Wexa::Mapping::DataHandler::ZrbLsgEventInputDataHandlerBase>
Car_factories::createZrbLsgEventInputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*)
{
    return {};
}

Poco::SharedPtr<Wexa::Mapping::DataHandler::ZrbFunctionEventInputDataHandlerBase>
Car_factories::createZrbFunctionEventInputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*)
{
    return {};
}

Car_output_factory::Car_output_factory(Wexa::Mapping::MappingServiceJSONDataCache& cache,
                                       Wexa::Util::MessageSync& worker)
    : IServiceDataHandlerOutputBaseFactory(
          new Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBaseImplDBData(&cache, nullptr)),
      m_worker(worker)
{}

Poco::SharedPtr<Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBase>
Car_output_factory::createServiceOutputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer* c, int32_t serviceId)
{
    if (serviceId != kCarServiceId) {
        return {};
    }
    return new Car_output_handler(c, impl(), m_worker);
}

Poco::SharedPtr<Wexa::Mapping::DataHandler::ServiceDataHandlerInputBase>
Car_input_factory::createServiceInputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*, int32_t)
{
    return {};
}

} // namespace sfw_mapping_example
