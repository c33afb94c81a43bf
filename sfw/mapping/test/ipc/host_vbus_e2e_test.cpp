// A mapping service with the host's vehicle-bus link in one process, the
// way sfw-host --vbus runs one: the dispatcher published, the link's host
// functions behind its IPC slots and the link's feed raising what the bus
// program sends. The service's units come up when the bus is available, a
// scripted indication reaches its unit, and a database update of a mapped
// element leaves as a ZRB request that the bus program prints.

#include "../../../util/test/log_capture_channel.h"
#include "dispatcher_feed.h"
#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"
#include "sfw/mapping/DataHandler/ServiceDataHandlerInputBase.h"
#include "sfw/mapping/IPCMessageHandleGenerator.h"
#include "sfw/mapping/InputTriggerId.h"
#include "sfw/mapping/MappingServiceBootstrap.h"
#include "sfw/mapping/MappingServiceDataHandlerGenerate.h"
#include "sfw/rest/Data/GenericObject.h"
#include "sfw/util/ApplicationServices.h"
#include "vbus_link.h"

#include "Wexa/Mapping/IDbObjectIdMapper.h"
#include "Wexa/Mapping/IMappingServiceManager.h"

#include <nx/testing/child_process.h>
#include <nx/testing/temp_dir.h>
#include <nx/testing/wait.h>

#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace sfw_mapping_host_vbus_e2e_test {

namespace DH = Wexa::Mapping::DataHandler;
using Wexa::Mapping::ArrayIndexType_t;
using Wexa::Mapping::ArrayMappingIdType_t;
using Wexa::Mapping::IMappingServiceManager;
using Wexa::Mapping::IMappingServiceManagerContainer;
using Wexa::Mapping::OperationResult;
using Result = OperationResult::Enum;

constexpr uint8_t kUnit = 0x30;
constexpr uint8_t kFunction = 0x05;

class Unit : public DH::LsgInputDataHandlerBase {
public:
  using LsgInputDataHandlerBase::LsgInputDataHandlerBase;
  void modifyArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int) override {}
  bool insertArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int, ArrayIndexType_t) override { return false; }
  void deleteArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr) override {}
  void handleCacheValidEvent(bool) override {}
  // "fct kind length" of each indication, written on the worker.
  std::atomic<int> indications{0};
  std::string last;

protected:
  DH::Array::ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(uint8_t,
                                                                          ArrayMappingIdType_t) override
  {
    return {};
  }
  bool inputData_Generated(uint8_t fctId, ZrbIndication_et indication, Wexa::Zrb::Tools::cByteStream& stream,
                           uint8_t&) override
  {
    last = std::to_string(fctId) + " " + std::to_string(indication) + " " + std::to_string(stream.getSize());
    ++indications;
    return true;
  }
  void refreshMappings_Generated(uint8_t) override {}
  uint8_t getLsgId() override { return kUnit; }
};

// Sends the unit's function as a set-get request without data.
class Output : public DH::LsgOutputDataHandlerBase {
public:
  using LsgOutputDataHandlerBase::LsgOutputDataHandlerBase;
  bool output(uint8_t fctId, Wexa::Zrb::ZrbResultCheck::Ptr, const Wexa::Mapping::InputTriggerId&) override
  {
    outputArray(fctId, ZrbReq_DataSetGet, ZrbDataType_UInt8, nullptr);
    return true;
  }
  bool outputMethod(uint8_t, Wexa::Zrb::ZrbResultCheck::Ptr, const Wexa::Mapping::InputTriggerId&) override
  {
    return false;
  }
  bool outputToArray(uint8_t, Wexa::Zrb::ZrbResultCheck::Ptr, ArrayIndexType_t,
                     const Wexa::Mapping::InputTriggerId&) override
  {
    return false;
  }
  bool createToArray(uint8_t, Wexa::Zrb::ZrbResultCheck::Ptr, ArrayIndexType_t,
                     const Wexa::Mapping::InputTriggerId&) override
  {
    return false;
  }
  bool deleteFromArray(uint8_t, Wexa::Zrb::ZrbResultCheck::Ptr, ArrayIndexType_t,
                       const Wexa::Mapping::InputTriggerId&) override
  {
    return false;
  }

protected:
  uint8_t getLsgId() override { return kUnit; }
};

class NoDatabase : public DH::ServiceDataHandlerInputBaseImpl {
public:
  Wexa::Mapping::AttributeMapPtr getAttributesToUpdateFromDB(Wexa::Mapping::XObjectId) override { return {}; }
  Wexa::Mapping::AttributeMapPtr getAttributesToUpdateFromDB(const std::string&, const std::string&,
                                                             const std::string&) override
  {
    return {};
  }
};

// The resource "cars" maps object 11; its change goes to the unit's
// function.
class CarInput : public DH::ServiceDataHandlerInputBase {
public:
  CarInput(IMappingServiceManagerContainer* c, DH::ServiceDataHandlerInputBaseImpl* impl)
      : ServiceDataHandlerInputBase(c, impl)
  {
    m_ObjectIdMap["cars"] = {{"speed", 11}};
  }
  Result handleKrmAttributeChanged(const std::string&, const std::string&, const XObject&,
                                   Wexa::Mapping::AttributeMapPtr&, Wexa::Mapping::Int32) override
  {
    return OperationResult::ObjectProcessed;
  }
  Result handleKrmObjectChanged(const std::string&, const std::string&, const XObject&,
                                Wexa::Mapping::AttributeMapPtr&, Wexa::Mapping::Int32) override
  {
    const bool sent = getMappingServiceManager()->getLsgOutputDataHandler(kUnit)->output(
        kFunction, nullptr, Wexa::Mapping::InputTriggerId());
    return sent ? OperationResult::ObjectUpdated : OperationResult::ErrorOnUpdate;
  }
  Result handleKrmAttributeWillBeDeleted(const std::string&, const std::string&, const XObject&,
                                         const std::vector<std::string>&, Wexa::Mapping::Int32) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  Result handleKrmObjectCreated(int32_t, const XObject&, const Wexa::Mapping::AttributeMapPtr&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  Result handleKrmObjectDeleted(int32_t, const XObject&, const Wexa::Mapping::AttributeMapPtr&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  DH::Array::ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(Wexa::Mapping::Int32,
                                                                          Wexa::Mapping::ArrayMappingIdType_t) override
  {
    return {};
  }
  DH::Array::ITechnologyIndexAccessor<unsigned int>::Ptr getIndexAccessor(Wexa::Mapping::Int32,
                                                                        Wexa::Mapping::ArrayMappingIdType_t) override
  {
    return {};
  }
};

class Service;

class Factories : public Wexa::Mapping::Factory::ILsgInputDataHandlerFactory,
                  public Wexa::Mapping::Factory::ILsgOutputDataHandlerFactory,
                  public Wexa::Mapping::Factory::IServiceDataHandlerInputBaseFactory {
public:
  Factories() : IServiceDataHandlerInputBaseFactory(new NoDatabase) {}
  Wexa::Mapping::MappingServiceDataHandler* link = nullptr;
  Poco::SharedPtr<Unit> unit;

  Poco::SharedPtr<DH::LsgInputDataHandlerBase> createLsgInputDataHandler(IMappingServiceManagerContainer* c,
                                                                         uint8_t lsgId) override
  {
    if (lsgId != kUnit) {
      return {};
    }
    unit = new Unit(c, link);
    return unit;
  }
  Poco::SharedPtr<DH::LsgOutputDataHandlerBase> createLsgOutputDataHandler(IMappingServiceManagerContainer* c,
                                                                           uint8_t lsgId) override
  {
    return lsgId == kUnit ? Poco::SharedPtr<DH::LsgOutputDataHandlerBase>(new Output(c, link)) : nullptr;
  }
  Poco::SharedPtr<DH::ServiceDataHandlerInputBase> createServiceInputDataHandler(IMappingServiceManagerContainer* c,
                                                                                 int32_t) override
  {
    return new CarInput(c, impl());
  }
};

class Service : public Wexa::Mapping::MappingServiceDataHandlerGenerate {
public:
  using MappingServiceDataHandlerGenerate::MappingServiceDataHandlerGenerate;
  int32_t getServiceId(const std::string& name) override { return name == "car" ? 1 : UNKNOWN_SERVICE_ID_VALUE; }
  Result handleDeleteXObjectRequested(const std::string&, const std::string&, const Wexa::Data::XObjectBase&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  void handleDeleteXObjectSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&) override {}
  void handleDeleteAttributesSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                        const std::vector<std::string>&) override
  {
  }
  // The host's received messages, wired to the link.
  void received(const void*, OEMInterface::IPCReceiveMessagePayload& payload)
  {
    recvIPCMessage(payload.length, payload.message);
  }

protected:
  static void registerLsgs(Poco::SharedPtr<IMappingServiceManager> manager)
  {
    manager->getLsgInputDataHandler(kUnit)->startUp();
  }
  void handleIPCStatusChanged(uint32_t, bool isAvailable) override
  {
    processIPCModuleAvailabe(isAvailable, &Service::registerLsgs);
  }
  uint32_t getOwnIPCAddress() override { return 0x53565331; }
};

std::string hex(unsigned value)
{
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

TEST(MappingServiceWithHostLink, TheBusComesUpItsIndicationIsMappedAndADatabaseUpdateLeavesAsARequest)
{
  nx::testing::Temp_dir dir("mapping_host_");
  const std::string socketPath = dir.file("vbus.sock");
  const std::string script = dir.write("script", "wait-alive 0x30\nindication 0x30 5 5 0 aabbcc\n");
  nx::testing::Child_process vbus({SFW_MAPPING_VBUS, "--socket", socketPath, "--script", script});
  ASSERT_TRUE(vbus.wait_for_output("vbus: listening on"));

  // The host: the published dispatcher with the link's IPC functions.
  Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher(new OEMInterface::OEMDispatcher);
  sfwhost::Dispatcher_feed feed;
  sfwhost::Vbus_link link({socketPath, std::chrono::seconds(30), std::chrono::seconds(5)}, feed);
  dispatcher->registerCallback(IPC_AcquireMessageBuffer_Callback_ID, &link,
                               reinterpret_cast<const void*>(&sfwhost::Vbus_link::acquire_buffer));
  dispatcher->registerCallback(IPC_SendMessage_Callback_ID, &link,
                               reinterpret_cast<const void*>(&sfwhost::Vbus_link::send_message));
  ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
  ASSERT_TRUE(ApplicationServices::registerService(dispatcher));

  // The mapping service.
  Wexa::Mapping::MappingServiceBootstrap bootstrap;
  Poco::SharedPtr<Factories> factories(new Factories);
  Service service(&bootstrap);
  factories->link = &service;
  bootstrap.createMappingServiceManager({}, {}, {}, {}, {}, factories, factories, factories, {}, {}, {}, {}, {});
  bootstrap.getMappingServiceManager()->getDBObjIdMapper()->addXObjId(11, 500, 0);
  dispatcher->IPCMessageReceived += Poco::delegate(&service, &Service::received);
  service.notifyStartup();

  std::string why;
  ASSERT_TRUE(link.start(why)) << why;
  ASSERT_TRUE(nx::testing::eventually([&] { return !factories->unit.isNull() && factories->unit->indications == 1; }))
      << vbus.output();
  // Registrations for the unit's four ids with its filter, then its start.
  EXPECT_NE(vbus.output().find("vbus: register 0x9 filter 0x30\n"
                               "vbus: register 0x1 filter 0x30\n"
                               "vbus: register 0x4004 filter 0x30\n"
                               "vbus: register 0x2 filter 0x30\n"
                               "vbus: alive 0x30\n"),
            std::string::npos)
      << vbus.output();

  // What the database calls on a REST update of element 500 of "cars".
  const uint16_t handle = static_cast<uint16_t>(Wexa::Mapping::IPCMessageHandleGenerator::nextValue() + 1);
  Wexa::Data::GenericObject<Wexa::Data::XObjectBase> element(500);
  Wexa::Mapping::ProcessingData data;
  EXPECT_EQ(service.handleUpdateXObject("car", "cars", element, data), OperationResult::ObjectUpdated);
  const std::string request = "vbus: request lsg 0x30 fct 0x5 request 0x0 type 0x0 handle " + hex(handle) +
                              " length 0\n";
  EXPECT_TRUE(vbus.wait_for_output(request)) << vbus.output();

  link.stop();
  service.notifyShutDown();
  dispatcher->IPCMessageReceived -= Poco::delegate(&service, &Service::received);
  ApplicationServices::unregisterService(dispatcher);
  dispatcher->clearCallbacks();
  EXPECT_EQ(factories->unit->last, "5 5 3");
  ASSERT_TRUE(vbus.wait_for_exit());
  EXPECT_TRUE(vbus.exited_with(0)) << vbus.errors();
}

}  // namespace sfw_mapping_host_vbus_e2e_test
