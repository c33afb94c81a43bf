/*
 * Feeds raw IPC messages into a mapping service and records what reaches its handlers.
 * Rig::receive() passes the bytes to the service, which finds the Manager through the Container
 * and its handlers through the Manager's getters; these store their arguments in plain vectors for
 * the test to compare. When IPC becomes available, the service's status callback hands
 * registerLsgs on, and that starts the unit. Work queued for the worker is finished only after
 * drain() returns, so a test should call it before reading results that depend on that work.
 */
#pragma once

// A mapping service over the IPC link with a manager of recording handlers:
// units for the LSG ids it is given, unit and function event receivers and
// a diagnosis input; IPC available starts unit 0x30.

#include "ipc_link_fixture.h"
#include "mapping_interface_fakes.h"

#include "Wexa/Mapping/IMappingServiceManager.h"
#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"
#include "sfw/mapping/MappingServiceDataHandlerGenerate.h"

#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace sfw_mapping_dispatch_test {

using namespace Wexa::Mapping;
using namespace Wexa::Mapping::DataHandler;
using sfw_mapping_test::frame;
using sfw_mapping_test::IpcHost;
using Bytes = std::vector<uint8_t>;

// One call to a unit's input hook. A firstByte of 0 can mean an empty stream or a real zero byte;
// streamSize tells the two apart.
struct Input {
  uint8_t fctId;
  uint8_t indication;
  uint32_t streamSize;
  uint8_t firstByte;
};

class Unit : public LsgInputDataHandlerBase {
public:
  Unit(IMappingServiceManagerContainer* container, MappingServiceDataHandler* link, uint8_t lsgId)
      : LsgInputDataHandlerBase(container, link), m_lsgId(lsgId)
  {
  }
  // The three array hooks record nothing, and insertion reports false, so array traffic leaves no
  // trace in a unit.
  void modifyArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int) override {}
  bool insertArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int, ArrayIndexType_t) override { return false; }
  void deleteArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr) override {}
  void handleCacheValidEvent(bool valid) override { cacheValid.push_back(valid); }

  std::vector<Input> inputs;
  // Not owned: the Manager points it at its own vector. A unit created elsewhere needs it set
  // before a refresh arrives, unless onRefresh is set.
  std::vector<std::pair<uint8_t, uint8_t>>* refreshed = nullptr;  // (lsg, fct), shared by the units
  std::vector<bool> cacheValid;
  // Replaces the recording into `refreshed` (for refreshes off the test's thread).
  std::function<void(uint8_t lsg, uint8_t fct)> onRefresh;
  // Called with each input, before it is recorded.
  std::function<void(uint8_t fct)> onInput;

protected:
  Wexa::Mapping::DataHandler::Array::ITechnologyIndexConverter<unsigned int>::Ptr
  getIndexConverter(uint8_t, ArrayMappingIdType_t) override
  {
    return {};
  }
  bool inputData_Generated(uint8_t fctId, ZrbIndication_et indication, Wexa::Zrb::Tools::cByteStream& stream,
                           uint8_t&) override
  {
    // An empty std::function throws when called, hence the test before the call.
    if (onInput) {
      onInput(fctId);
    }
    uint8_t first = 0;
    // Reads a byte only when there is one; for an empty stream the recorded first byte stays 0.
    if (stream.getSize() != 0) {
      stream.getUnsignedByte(first);
    }
    inputs.push_back({fctId, static_cast<uint8_t>(indication), stream.getSize(), first});
    // Every input is reported as handled, and the last reference parameter is left as the caller
    // set it.
    return true;
  }
  void refreshMappings_Generated(uint8_t fctId) override
  {
    // Returning here keeps the callback's refreshes out of the shared vector, which has no lock
    // and so must not be appended to from another thread while the test reads it.
    if (onRefresh) {
      onRefresh(m_lsgId, fctId);
      return;
    }
    refreshed->emplace_back(m_lsgId, fctId);
  }
  uint8_t getLsgId() override { return m_lsgId; }

private:
  uint8_t m_lsgId;
};

class UnitEvents : public ZrbLsgEventInputDataHandlerBase {
public:
  using ZrbLsgEventInputDataHandlerBase::ZrbLsgEventInputDataHandlerBase;
  bool inputZrbLsgEvent(uint32_t lsgId, ZRB_LSG_EVENT_T event, bool state) override
  {
    events.emplace_back(lsgId, event, state);
    return true;
  }
  // Returns false and leaves the output flag unwritten, so callers get no state from here.
  bool getZrbLsgState(uint32_t, ZRB_LSG_EVENT_T, bool&) override { return false; }
  std::vector<std::tuple<uint32_t, ZRB_LSG_EVENT_T, bool>> events;
};

class FunctionEvents : public ZrbFunctionEventInputDataHandlerBase {
public:
  using ZrbFunctionEventInputDataHandlerBase::ZrbFunctionEventInputDataHandlerBase;
  bool inputZrbFunctionEvent(ZRB_FUNCTION_EVENT_T event, uint32_t lsgId, uint32_t fctId) override
  {
    events.emplace_back(event, lsgId, fctId);
    return true;
  }
  std::vector<std::tuple<ZRB_FUNCTION_EVENT_T, uint32_t, uint32_t>> events;
};

class Diagnosis : public DiagInputDataHandlerBase {
public:
  using DiagInputDataHandlerBase::DiagInputDataHandlerBase;
  bool handleDiagnosticDataChanged(const Wexa::Mapping::Diagnosis::DiagnosticDataKey_t& key) override
  {
    // Keeps the key's numeric form, so a test can compare plain integers in order of arrival.
    changed.push_back(key.getKey());
    return true;
  }
  void initialDiagnosticValuesRequest() override { ++initialRequests; }
  std::vector<uint64_t> changed;
  int initialRequests = 0;
};

// Units for the LSG ids it was told; every other getter has nothing.
class Manager : public mapping_interface_fakes::EmptyManager {
public:
  // The handlers receive the container before it holds this manager, because Rig assigns it only
  // after this constructor returns; a lookup through the container during construction yields a
  // null pointer.
  Manager(IMappingServiceManagerContainer* container, MappingServiceDataHandler* link, std::vector<uint8_t> lsgIds)
      : unitEvents(container), functionEvents(container), diagnosis(container)
  {
    for (uint8_t id : lsgIds) {
      // A repeated id replaces the earlier unit: {0x30, 0x30} leaves one entry.
      units[id] = std::make_unique<Unit>(container, link, id);
      // All units append to the one vector, so it shows the order of refreshes across units. It is
      // a member's address, so the Manager must stay where it was built.
      units[id]->refreshed = &refreshed;
    }
  }
  DiagInputDataHandlerBase* getDiagInputDataHandler() override { return &diagnosis; }
  LsgInputDataHandlerBase* getLsgInputDataHandler(uint8_t lsgId) override
  {
    auto it = units.find(lsgId);
    // An id that was not configured gives null; otherwise the map keeps ownership and the caller
    // gets a plain pointer.
    return it == units.end() ? nullptr : it->second.get();
  }
  ZrbLsgEventInputDataHandlerBase* getZrbLsgEventHandler() override { return &unitEvents; }
  ZrbFunctionEventInputDataHandlerBase* getZrbFunctionEventHandler() override { return &functionEvents; }

  std::map<uint8_t, std::unique_ptr<Unit>> units;
  std::vector<std::pair<uint8_t, uint8_t>> refreshed;
  UnitEvents unitEvents;
  FunctionEvents functionEvents;
  Diagnosis diagnosis;
};

class Container : public IMappingServiceManagerContainer {
public:
  // Gives a null pointer until Rig has assigned the manager.
  Poco::SharedPtr<IMappingServiceManager> getMappingServiceManager() const override { return manager; }
  Poco::SharedPtr<IMappingServiceManager> manager;
};

// The service: IPC available starts its one unit (LSG 0x30).
class Service : public MappingServiceDataHandlerGenerate {
public:
  static constexpr uint32_t kOwnAddress = 0x53565331;
  explicit Service(IMappingServiceManagerContainer* container) : MappingServiceDataHandlerGenerate(container) {}
  // Shutting down in this destructor, before the base destructor runs, means virtual calls made
  // from it still reach the overrides of this class.
  ~Service() override { notifyShutDown(); }

  int32_t getServiceId(const std::string& name) override { return name == "car" ? 1 : UNKNOWN_SERVICE_ID_VALUE; }
  OperationResult::Enum handleCreatedXObject(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                             ProcessingData&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  OperationResult::Enum handleUpdateXObject(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                            ProcessingData&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  OperationResult::Enum handleDeleteXObjectRequested(const std::string&, const std::string&,
                                                     const Wexa::Data::XObjectBase&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  void handleDeleteXObjectSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&) override {}
  OperationResult::Enum handleDeleteAttributesRequested(const std::string&, const std::string&,
                                                        const Wexa::Data::XObjectBase&,
                                                        const std::vector<std::string>&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  void handleDeleteAttributesSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                        const std::vector<std::string>&) override
  {
  }
  // Runs the worker's queue up to here.
  void drain()
  {
    // Queues a marker and blocks until the worker disposes of it, by which time the messages
    // handled ahead of it are done.
    Poco::Event done;
    struct Marker : Wexa::Util::DataMessageBase {
      explicit Marker(Poco::Event& e) : event(e) {}
      void processData() override {}
      // The signal is given on disposal and not in processData, so the wait ends only once the
      // queue has finished with the marker.
      void destroyData() override { event.set(); }
      Poco::Event& event;
    };
    // A failed ASSERT returns from this function only, which is why it must return void; the test
    // itself goes on.
    ASSERT_TRUE(getMessageSync().enqueueDataMessage(new Marker(done), Wexa::Util::MESSAGE_PRIO_NORMAL));
    // Poco throws a TimeoutException if ten seconds pass without the signal, so a stalled worker
    // fails the test instead of hanging it.
    done.wait(10000);
  }

protected:
  // Static, so it can be passed as a callback without an object; the manager arrives as its
  // argument.
  static void registerLsgs(Poco::SharedPtr<IMappingServiceManager> manager)
  {
    // Needs a unit 0x30 in the manager, since the getter returns null for other ids. A Rig built
    // with a custom list must include 0x30 if IPC is going to become available.
    manager->getLsgInputDataHandler(0x30)->startUp();
  }
  void handleIPCStatusChanged(uint32_t, bool isAvailable) override
  {
    processIPCModuleAvailabe(isAvailable, &Service::registerLsgs);
  }
  uint32_t getOwnIPCAddress() override { return kOwnAddress; }
};

struct Rig {
  // The order of these members matters: the service is destroyed first and shuts down while the
  // container, its manager and the host still exist.
  IpcHost host;
  Container container;
  Service service{&container};
  // A typed view for reading the records; ownership lies with the container's shared pointer.
  Manager* manager = nullptr;

  explicit Rig(std::vector<uint8_t> lsgIds = {0x30})
  {
    // Built in the body because it needs the addresses of both the container and the service,
    // which exist by now.
    manager = new Manager(&container, &service, std::move(lsgIds));
    container.manager = Poco::SharedPtr<IMappingServiceManager>(manager);
    // Startup comes last, so the service can already find the manager through the container.
    service.notifyStartup();
  }
  void receive(Bytes message)
  {
    // The buffer belongs to this call and is gone once receive() returns.
    service.recvIPCMessage(static_cast<uint32_t>(message.size()), message.data());
  }
};

}  // namespace sfw_mapping_dispatch_test
