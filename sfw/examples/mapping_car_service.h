#pragma once

// The mapping example's mapping service: its link to the vehicle bus
// (MappingServiceDataHandlerGenerate) with the service "car", and the
// factories of its handlers. Once the bus is available the CAN handler
// registers its frame and the list's unit starts; the service has no other
// ZRB unit, no diagnosis values and no writes from REST clients, so those
// factories make nothing.

#include "sfw/mapping/MappingServiceDataHandlerGenerate.h"
#include "sfw/mapping/MappingServiceFactories.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace OEMInterface {
struct IPCReceiveMessagePayload;
}

namespace Wexa {
namespace Mapping {
class MappingServiceJSONDataCache;
}
} // namespace Wexa

namespace sfw_mapping_example {

class Car_mapping_service : public Wexa::Mapping::MappingServiceDataHandlerGenerate {
public:
    using MappingServiceDataHandlerGenerate::MappingServiceDataHandlerGenerate;

    int32_t getServiceId(const std::string& name) override;
    Wexa::Mapping::OperationResult::Enum handleDeleteXObjectRequested(const std::string&, const std::string&,
                                                                      const Wexa::Data::XObjectBase&) override;
    void handleDeleteXObjectSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&) override
    {}
    void handleDeleteAttributesSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                          const std::vector<std::string>&) override
    {}
    // What the host received from the bus (the dispatcher's event).
    void received(const void* sender, OEMInterface::IPCReceiveMessagePayload& payload);

protected:
    void handleIPCStatusChanged(uint32_t moduleAddress, bool isAvailable) override;
    uint32_t getOwnIPCAddress() override;
};

// The CAN handler and the output handler of "car"; null for every other
// kind and key. The CAN handler's refreshes go to `service`'s queue.
class Car_factories :
    public Wexa::Mapping::Factory::IXObjectReferenceFactory,
    public Wexa::Mapping::Factory::ICANDataHandlerFactory,
    public Wexa::Mapping::Factory::IDiagInputDataHandlerFactory,
    public Wexa::Mapping::Factory::ILsgInputDataHandlerFactory,
    public Wexa::Mapping::Factory::ILsgOutputDataHandlerFactory,
    public Wexa::Mapping::Factory::IZrbLsgEventInputDataHandlerFactory,
    public Wexa::Mapping::Factory::IZrbFunctionEventInputDataHandlerFactory {
public:
    explicit Car_factories(Poco::SharedPtr<Car_mapping_service> service) : m_service(std::move(service)) {}

    Poco::SharedPtr<Wexa::Mapping::XObjectRefBase>
    createXObjectReferenceResolver(Wexa::Mapping::IMappingServiceManagerContainer* c) override;
    Poco::SharedPtr<Wexa::Mapping::DataHandler::CANDataHandlerBase>
    createCANDataHandler(Wexa::Mapping::IMappingServiceManagerContainer* c) override;
    Poco::SharedPtr<Wexa::Mapping::DataHandler::DiagInputDataHandlerBase>
    createDiagInputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*) override;
    Poco::SharedPtr<Wexa::Mapping::DataHandler::LsgInputDataHandlerBase>
    createLsgInputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*, uint8_t) override;
    Poco::SharedPtr<Wexa::Mapping::DataHandler::LsgOutputDataHandlerBase>
    createLsgOutputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*, uint8_t) override;
    Poco::SharedPtr<Wexa::Mapping::DataHandler::ZrbLsgEventInputDataHandlerBase>
    createZrbLsgEventInputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*) override;
    Poco::SharedPtr<Wexa::Mapping::DataHandler::ZrbFunctionEventInputDataHandlerBase>
    createZrbFunctionEventInputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*) override;

    // Drops the CAN handler's way to the service's queue (at the stop).
    void detach();

private:
    Poco::SharedPtr<Car_mapping_service> m_service;
    Poco::SharedPtr<Wexa::Mapping::DataHandler::CANDataHandlerBase> m_can;
};

// The output handler of "car", writing into `cache`.
class Car_output_factory : public Wexa::Mapping::Factory::IServiceDataHandlerOutputBaseFactory {
public:
    Car_output_factory(Wexa::Mapping::MappingServiceJSONDataCache& cache, Wexa::Util::MessageSync& worker);
    Poco::SharedPtr<Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBase>
    createServiceOutputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer* c, int32_t serviceId) override;

private:
    Wexa::Util::MessageSync& m_worker;
};

// REST clients write nothing: no input handler for any service.
class Car_input_factory : public Wexa::Mapping::Factory::IServiceDataHandlerInputBaseFactory {
public:
    Car_input_factory() : IServiceDataHandlerInputBaseFactory(nullptr) {}
    Poco::SharedPtr<Wexa::Mapping::DataHandler::ServiceDataHandlerInputBase>
    createServiceInputDataHandler(Wexa::Mapping::IMappingServiceManagerContainer*, int32_t) override;
};

} // namespace sfw_mapping_example
