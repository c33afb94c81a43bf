// A mapping service with the host's vehicle-bus link in one process, the
// way sfw-host --vbus runs one: the dispatcher published, the link's host
// functions behind its IPC slots and the link's feed raising what the bus
// program sends. The service's units come up when the bus is available, a
// scripted indication reaches its unit, and a database update of a mapped
// element leaves as a ZRB request that the bus program prints, also when
// the update is a curl POST to the service's REST server.

// The database's headers first: they name Wexa::DataLayer from inside
// Wexa::Mapping, where this library's DataLayer would hide it.
#include "sfw/db/HttpRequestHandlerBase.h"
#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"

#include "../../../util/test/log_capture_channel.h"
#include "OEMDispatcher.h"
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
#include "sfw/util/Message/MessageSync.h"

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>

#include <nx/testing/child_process.h>
#include <nx/testing/skip.h>
#include <nx/testing/temp_dir.h>
#include <nx/testing/wait.h>

#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include <mutex>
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

// What the unit was given, written on the worker, read by the test.
struct Seen {
  int count() const
  {
    std::lock_guard<std::mutex> lock(mutex);
    return indications;
  }
  std::string lastOne() const
  {
    std::lock_guard<std::mutex> lock(mutex);
    return last;
  }
  mutable std::mutex mutex;
  int indications = 0;
  std::string last;  // "fct kind length"
};

class Unit : public DH::LsgInputDataHandlerBase {
public:
  Unit(IMappingServiceManagerContainer* c, Wexa::Mapping::MappingServiceDataHandler* link, Seen& seen)
      : LsgInputDataHandlerBase(c, link), m_seen(seen)
  {
  }
  void modifyArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int) override {}
  bool insertArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int, ArrayIndexType_t) override { return false; }
  void deleteArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr) override {}
  void handleCacheValidEvent(bool) override {}

protected:
  DH::Array::ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(uint8_t,
                                                                          ArrayMappingIdType_t) override
  {
    return {};
  }
  bool inputData_Generated(uint8_t fctId, ZrbIndication_et indication, Wexa::Zrb::Tools::cByteStream& stream,
                           uint8_t&) override
  {
    std::lock_guard<std::mutex> lock(m_seen.mutex);
    m_seen.last = std::to_string(fctId) + " " + std::to_string(indication) + " " + std::to_string(stream.getSize());
    ++m_seen.indications;
    return true;
  }
  void refreshMappings_Generated(uint8_t) override {}
  uint8_t getLsgId() override { return kUnit; }

private:
  Seen& m_seen;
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
  // A created element is the mapped object from now on.
  Result handleKrmObjectCreated(int32_t objId, const XObject& element, const Wexa::Mapping::AttributeMapPtr&) override
  {
    getMappingServiceManager()->getDBObjIdMapper()->addXObjId(objId, element.id(), 0);
    return OperationResult::ObjectUpdated;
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

// A service without CAN messages and diagnosis values: their factories
// make nothing.
class Factories : public Wexa::Mapping::Factory::ICANDataHandlerFactory,
                  public Wexa::Mapping::Factory::IDiagInputDataHandlerFactory,
                  public Wexa::Mapping::Factory::ILsgInputDataHandlerFactory,
                  public Wexa::Mapping::Factory::ILsgOutputDataHandlerFactory,
                  public Wexa::Mapping::Factory::IServiceDataHandlerInputBaseFactory {
public:
  Factories() : IServiceDataHandlerInputBaseFactory(new NoDatabase) {}
  Wexa::Mapping::MappingServiceDataHandler* link = nullptr;
  Seen seen;

  Poco::SharedPtr<DH::CANDataHandlerBase> createCANDataHandler(IMappingServiceManagerContainer*) override
  {
    return {};
  }
  Poco::SharedPtr<DH::DiagInputDataHandlerBase> createDiagInputDataHandler(IMappingServiceManagerContainer*) override
  {
    return {};
  }
  Poco::SharedPtr<DH::LsgInputDataHandlerBase> createLsgInputDataHandler(IMappingServiceManagerContainer* c,
                                                                         uint8_t lsgId) override
  {
    if (lsgId != kUnit) {
      return {};
    }
    return new Unit(c, link, seen);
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

// The bus program with a script, the host's side (published dispatcher,
// the link's IPC functions, its feed) and the mapping service, up and
// joined; taken down in order.
struct Rig {
  explicit Rig(const std::string& script)
      : vbus({SFW_MAPPING_VBUS, "--socket", dir.file("vbus.sock"), "--script", dir.write("script", script)}),
        link({dir.file("vbus.sock"), std::chrono::seconds(30), std::chrono::seconds(5)}, feed)
  {
    EXPECT_TRUE(vbus.wait_for_output("vbus: listening on"));
    dispatcher->registerCallback(IPC_AcquireMessageBuffer_Callback_ID, &link,
                                 reinterpret_cast<const void*>(&sfwhost::Vbus_link::acquire_buffer));
    dispatcher->registerCallback(IPC_SendMessage_Callback_ID, &link,
                                 reinterpret_cast<const void*>(&sfwhost::Vbus_link::send_message));
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    EXPECT_TRUE(ApplicationServices::registerService(dispatcher));
    factories->link = &service;
    bootstrap.createMappingServiceManager({}, factories, {}, {}, factories, factories, factories, factories, {}, {}, {},
                                          {}, {});
    dispatcher->IPCMessageReceived += Poco::delegate(&service, &Service::received);
    service.notifyStartup();
    std::string why;
    EXPECT_TRUE(link.start(why)) << why;
  }
  ~Rig()
  {
    link.stop();
    service.notifyShutDown();
    dispatcher->IPCMessageReceived -= Poco::delegate(&service, &Service::received);
    ApplicationServices::unregisterService(dispatcher);
    dispatcher->clearCallbacks();
    // Nothing on the way failed.
    for (const auto& line : errors.containing("")) {
      ADD_FAILURE() << line.text;
    }
  }
  bool indicationsSeen(int indications)
  {
    return nx::testing::eventually([&] { return factories->seen.count() == indications; });
  }
  // The request line the bus prints for the next ZRB request sent.
  static std::string nextRequestLine()
  {
    const auto handle = static_cast<uint16_t>(Wexa::Mapping::IPCMessageHandleGenerator::nextValue() + 1);
    return "vbus: request lsg 0x30 fct 0x5 request 0x0 type 0x0 handle " + hex(handle) + " length 0\n";
  }

  sfw_util_test::Framework_log_capture errors{Poco::Message::PRIO_ERROR};
  nx::testing::Temp_dir dir{"mapping_host_"};
  nx::testing::Child_process vbus;
  Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher{new OEMInterface::OEMDispatcher};
  sfwhost::Dispatcher_feed feed;
  sfwhost::Vbus_link link;
  Wexa::Mapping::MappingServiceBootstrap bootstrap;
  Poco::SharedPtr<Factories> factories{new Factories};
  Service service{&bootstrap};
};

TEST(MappingServiceWithHostLink, TheBusComesUpItsIndicationIsMappedAndADatabaseUpdateLeavesAsARequest)
{
  Rig rig("wait-alive 0x30\nindication 0x30 5 5 0 aabbcc\n");
  ASSERT_TRUE(rig.indicationsSeen(1)) << rig.vbus.output();
  // The bus printed its lines before it sent the indication, but the test
  // may not have read them yet.
  ASSERT_TRUE(rig.vbus.wait_for_output("vbus: alive 0x30\n")) << rig.vbus.output();
  // Registrations for the unit's four ids with its filter, then its start.
  EXPECT_NE(rig.vbus.output().find("vbus: register 0x9 filter 0x30\n"
                                   "vbus: register 0x1 filter 0x30\n"
                                   "vbus: register 0x4004 filter 0x30\n"
                                   "vbus: register 0x2 filter 0x30\n"
                                   "vbus: alive 0x30\n"),
            std::string::npos)
      << rig.vbus.output();

  // What the database calls on a REST update of element 500 of "cars".
  rig.bootstrap.getMappingServiceManager()->getDBObjIdMapper()->addXObjId(11, 500, 0);
  const std::string request = Rig::nextRequestLine();
  Wexa::Data::GenericObject<Wexa::Data::XObjectBase> element(500);
  Wexa::Mapping::ProcessingData data;
  EXPECT_EQ(rig.service.handleUpdateXObject("car", "cars", element, data), OperationResult::ObjectUpdated);
  EXPECT_TRUE(rig.vbus.wait_for_output(request)) << rig.vbus.output();
  rig.link.stop();
  ASSERT_TRUE(rig.vbus.wait_for_exit());
  EXPECT_TRUE(rig.vbus.exited_with(0)) << rig.vbus.errors();
  EXPECT_EQ(rig.factories->seen.lastOne(), "5 5 3");
}

// The service "car" with the resource "cars" (elements with an integer
// "speed"), read, created and updated over the mapping data cache.
Wexa::DBData::ServiceMap carServices(Poco::UInt16 port)
{
  using namespace Wexa::DBData;
  Wexa::DBData::Service::Ptr service = new Wexa::DBData::Service;
  service->setName("car");
  service->generateId();
  service->setPort(port);
  service->setVersions({new std::string("1.0.0")});
  Resource::Ptr resource = new Resource(*service);
  resource->setName("cars");
  resource->generateId();
  Endpoint all;
  all.setGet(true);
  all.setPost(true);
  resource->setEndpoints({all});
  Element::Ptr element = new Element(*resource);
  element->setName("car");
  element->setEndpoints({all});
  AttributeMap map;
  for (const char* standard : {"id", "name", "uri"}) {
    map[standard] = new Attribute(standard, AttrType_String, false);
  }
  map["speed"] = new Attribute("speed", AttrType_Integer, false);
  element->setAttributes(std::move(map));
  resource->setElement(element);
  service->addResource(resource);
  ServiceMap services;
  services["car"] = service;
  return services;
}

class CarRequests : public Wexa::HttpRequestHandlerBase {
public:
  CarRequests(Wexa::Util::MessageSync& sync, Wexa::Mapping::MappingServiceJSONDataCache& cache)
      : HttpRequestHandlerBase(sync), m_cache(cache)
  {
  }

protected:
  HTTPStatus processGetRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                               const Poco::URI&, const Segments&) override
  {
    return m_cache.queryCache(request, response);
  }
  HTTPStatus processHeadRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                const Poco::URI&, const Segments&) override
  {
    return m_cache.queryCache(request, response);
  }
  HTTPStatus processPostRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                const Poco::URI&, const Segments&) override
  {
    return m_cache.updatePOSTCache(request, response);
  }
  HTTPStatus processDeleteRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                  const Poco::URI&, const Segments&) override
  {
    return m_cache.updateDELETECache(request, response);
  }

private:
  Wexa::Mapping::MappingServiceJSONDataCache& m_cache;
};

class CarFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
  CarFactory(Wexa::Util::MessageSync& sync, Wexa::Mapping::MappingServiceJSONDataCache& cache)
      : m_sync(sync), m_cache(cache)
  {
  }
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
  {
    return new CarRequests(m_sync, m_cache);
  }

private:
  Wexa::Util::MessageSync& m_sync;
  Wexa::Mapping::MappingServiceJSONDataCache& m_cache;
};

// "<status>\n<headers and body>" of one curl call.
std::string curl(const std::vector<std::string>& arguments)
{
  std::vector<std::string> command{nx::testing::find_program("curl"), "-s", "-i", "-w", "\n%{http_code}"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  nx::testing::Child_process client(command);
  EXPECT_TRUE(client.wait_for_exit());
  const std::string out = client.output();
  const auto last = out.rfind('\n');
  return last == std::string::npos ? out : out.substr(last + 1) + "\n" + out.substr(0, last);
}

TEST(MappingServiceWithHostLink, ACurlPostToAMappedElementGivesTheRequestFrameAtTheBus)
{
  if (nx::testing::find_program("curl").empty()) {
    NX_SKIP_MISSING("curl");
  }
  Rig rig("wait-alive 0x30\n");
  ASSERT_TRUE(rig.vbus.wait_for_output("vbus: alive 0x30\n")) << rig.vbus.output();

  Poco::Net::ServerSocket socket;
  socket.bind(Poco::Net::SocketAddress("::1", 0), true, false);
  socket.listen();
  Wexa::DBData::ServiceMap services = carServices(socket.address().port());
  Wexa::Mapping::MappingServiceJSONDataCache cache(services, &rig.service);
  Wexa::Util::MessageSync worker;
  cache.releaseOwner();
  worker.start();
  const std::string base = "http://[::1]:" + std::to_string(socket.address().port());
  // The server owns its parameters alone: a count of ours released on
  // this thread would race, for ThreadSanitizer, with Poco's last release
  // on a server thread, which it cannot see.
  Poco::Net::HTTPServer server(new CarFactory(worker, cache), socket, new Poco::Net::HTTPServerParams);
  server.start();

  // The creation maps the element; nothing goes to the bus for it.
  const std::string created = curl({"-X", "POST", "-H", "Content-Type: application/json", "-d", R"({"speed":1})", base + "/car/cars"});
  ASSERT_EQ(created.substr(0, 4), "201\n") << created;
  const auto at = created.find("Location: ");
  ASSERT_NE(at, std::string::npos) << created;
  const std::string location = created.substr(at + 10, created.find('\r', at) - at - 10);

  const std::string request = Rig::nextRequestLine();
  const std::string updated = curl({"-X", "POST", "-H", "Content-Type: application/json", "-d", R"({"speed":2})", "http://[::1]:" +
                                    std::to_string(socket.address().port()) + location});
  EXPECT_EQ(updated[0], '2') << updated;
  EXPECT_TRUE(rig.vbus.wait_for_output(request)) << rig.vbus.output() << updated;
  EXPECT_EQ(rig.vbus.output().find("vbus: request lsg 0x30 fct 0x5"), rig.vbus.output().find(request))
      << "one request only: " << rig.vbus.output();

  server.stopAll(true);
  worker.stop();
}

}  // namespace sfw_mapping_host_vbus_e2e_test
