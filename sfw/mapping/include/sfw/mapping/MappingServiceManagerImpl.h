/*
 * Lazy store that turns a request for a handler into a lookup and, on a miss, a call to the
 * matching factory. Kinds that exist once sit in a single shared pointer, kinds that exist per LSG
 * or service in a map by id, with input and output kept apart. The factories stay here for the
 * manager's whole life, since a new id can need one at any time. Handlers receive the container
 * rather than the manager, and come back through it when they need one another. The input trigger
 * cache stands beside this: it holds plain values by mapping id and involves no factory.
 */
#pragma once

// The holder of every data handler of one mapping service. Each handler is
// made on first use through the service's factory (a missing factory throws
// Poco::NullPointerException, a factory that returns null is asked again
// next time) and lives as long as the manager. Plain pointers are handed
// out; the manager keeps ownership.
//
// No lock: it is used on the mapping service's worker thread only.

#include "Wexa/Mapping/IMappingServiceManager.h"
#include "sfw/mapping/InputTriggerId.h"
#include "sfw/mapping/MappingServiceFactories.h"

#include <Poco/SharedPtr.h>

#include <map>

namespace Wexa {
namespace Mapping {

class IMappingServiceManagerContainer;

class MappingServiceManagerImpl : public IMappingServiceManager {
public:
  // Each parameter has its own factory type, so two arguments in the wrong order do not compile.
  // There is no factory for the object id mapper or the general service, although both have a
  // getter and a field below.
  MappingServiceManagerImpl(IMappingServiceManagerContainer* container,
                            Poco::SharedPtr<Factory::IXObjectReferenceFactory> xObjectReferenceFactory,
                            Poco::SharedPtr<Factory::ICANDataHandlerFactory> canDataHandlerFactory,
                            Poco::SharedPtr<Factory::IContextInputDataHandlerFactory> contextInputFactory,
                            Poco::SharedPtr<Factory::IContextOutputDataHandlerFactory> contextOutputFactory,
                            Poco::SharedPtr<Factory::IDiagInputDataHandlerFactory> diagInputFactory,
                            Poco::SharedPtr<Factory::ILsgInputDataHandlerFactory> lsgInputFactory,
                            Poco::SharedPtr<Factory::ILsgOutputDataHandlerFactory> lsgOutputFactory,
                            Poco::SharedPtr<Factory::IServiceDataHandlerInputBaseFactory> serviceInputFactory,
                            Poco::SharedPtr<Factory::IServiceDataHandlerOutputBaseFactory> serviceOutputFactory,
                            Poco::SharedPtr<Factory::ISystemEventInputDataHandlerFactory> systemEventFactory,
                            Poco::SharedPtr<Factory::ICanEventInputDataHandlerFactory> canEventFactory,
                            Poco::SharedPtr<Factory::IZrbLsgEventInputDataHandlerFactory> zrbLsgEventFactory,
                            Poco::SharedPtr<Factory::IZrbFunctionEventInputDataHandlerFactory> zrbFunctionEventFactory);
  // Defined outside the header because destroying the shared pointers deletes handler types that
  // are only forward declared here; the definition needs their full headers.
  ~MappingServiceManagerImpl() override;
  // A copy would share the handlers of the first manager through the shared pointers, and they
  // would then outlive the manager that handed them out.
  MappingServiceManagerImpl(const MappingServiceManagerImpl&) = delete;
  MappingServiceManagerImpl& operator=(const MappingServiceManagerImpl&) = delete;

  // The returned pointer, like that of the other getters, is good only while the manager lives. A
  // caller therefore holds the manager's SharedPtr until it has finished with the handler, as
  // another thread may reset the container meanwhile.
  DataHandler::CANDataHandlerBase* getCANDataHandler() override;
  DataHandler::ContextInputDataHandlerBase* getContextInputDataHandler(int32_t serviceId) override;
  DataHandler::ContextOutputDataHandlerBase* getContextOutputDataHandler(int32_t serviceId) override;
  DataHandler::DiagInputDataHandlerBase* getDiagInputDataHandler() override;
  // Example: the first request for LSG 5 goes to the factory and the result is stored under 5; the
  // next request for 5 finds it there; a request for LSG 6 needs the factory again.
  DataHandler::LsgInputDataHandlerBase* getLsgInputDataHandler(uint8_t lsgId) override;
  DataHandler::LsgOutputDataHandlerBase* getLsgOutputDataHandler(uint8_t lsgId) override;
  DataHandler::ServiceDataHandlerInputBase* getServiceInputDataHandler(int32_t serviceId) override;
  DataHandler::ServiceDataHandlerOutputBase* getServiceOutputDataHandler(int32_t serviceId) override;
  DataHandler::SystemEventInputDataHandlerBase* getSystemEventHandler() override;
  DataHandler::ZrbLsgEventInputDataHandlerBase* getZrbLsgEventHandler() override;
  DataHandler::ZrbFunctionEventInputDataHandlerBase* getZrbFunctionEventHandler() override;
  DataHandler::CanEventInputDataHandlerBase* getCanEventHandler() override;
  XObjectRefBase* getXObjectReferenceResolver() override;
  IDbObjectIdMapper* getDBObjIdMapper() override;
  IWexaServiceGeneral* getWexaServiceGeneral() override;
  // Input and output steps can share a trigger through the mapping id. What is kept is a copy, so
  // later changes to the caller's trigger, such as remove(), do not reach the cache.
  void addInputTriggerToCache(int mappingId, const InputTriggerId& trigger) override;
  bool getInputTriggerFromCache(int mappingId, InputTriggerId& trigger) override;

private:
  // Destroyed in reverse: the factories first, the CAN handler last.
  Poco::SharedPtr<DataHandler::CANDataHandlerBase> m_CANDataHandler;
  // From here on the order of the fields is the teardown order read backwards. The keyed handlers
  // further down are released before the id mapper, the general service and the reference
  // resolver, so moving a field changes what still exists when a handler's destructor runs.
  Poco::SharedPtr<IDbObjectIdMapper> m_dbObjIdMapper;
  Poco::SharedPtr<IWexaServiceGeneral> m_wexaServiceGeneral;
  Poco::SharedPtr<XObjectRefBase> m_XObjectReferenceResolver;
  Poco::SharedPtr<DataHandler::ZrbFunctionEventInputDataHandlerBase> m_zrbFunctionEventHandler;
  Poco::SharedPtr<DataHandler::SystemEventInputDataHandlerBase> m_systemEventHandler;
  Poco::SharedPtr<DataHandler::CanEventInputDataHandlerBase> m_canEventHandler;
  Poco::SharedPtr<DataHandler::ZrbLsgEventInputDataHandlerBase> m_zrbLsgEventHandler;
  Poco::SharedPtr<DataHandler::DiagInputDataHandlerBase> m_DiagInputDataHandler;
  // Input and output handlers have separate maps, so the same LSG id can have one of each, created
  // independently.
  std::map<uint8_t, Poco::SharedPtr<DataHandler::LsgInputDataHandlerBase>> m_LsgInputDataHandler;
  std::map<uint8_t, Poco::SharedPtr<DataHandler::LsgOutputDataHandlerBase>> m_LsgOutputDataHandler;
  // Holds at most one trigger per mapping id. A trigger with an empty id list is still an entry,
  // so an empty m_source does not mean that nothing was cached.
  std::map<int, InputTriggerId> m_inputTriggerCache;
  std::map<int32_t, Poco::SharedPtr<DataHandler::ContextOutputDataHandlerBase>> m_ContextOutputDataHandler;
  std::map<int32_t, Poco::SharedPtr<DataHandler::ContextInputDataHandlerBase>> m_ContextInputDataHandler;
  std::map<int32_t, Poco::SharedPtr<DataHandler::ServiceDataHandlerInputBase>> m_ServiceInputDataHandler;
  std::map<int32_t, Poco::SharedPtr<DataHandler::ServiceDataHandlerOutputBase>> m_ServiceOutputDataHandler;
  // The bootstrap container holds the manager by SharedPtr, so an owning pointer back would form a
  // reference cycle. The container has to outlive the manager's use of it, including use through
  // copies of the manager's pointer handed out earlier.
  IMappingServiceManagerContainer* m_ServiceManagerContainer;  // not owned
  Poco::SharedPtr<Factory::IXObjectReferenceFactory> m_XObjectReferenceFactory;
  Poco::SharedPtr<Factory::ICANDataHandlerFactory> m_CANDataHandlerFactory;
  Poco::SharedPtr<Factory::IContextInputDataHandlerFactory> m_ContextInputDataHandlerFactory;
  Poco::SharedPtr<Factory::IContextOutputDataHandlerFactory> m_ContextOutputDataHandlerFactory;
  Poco::SharedPtr<Factory::IDiagInputDataHandlerFactory> m_DiagInputDataHandlerFactory;
  Poco::SharedPtr<Factory::ILsgInputDataHandlerFactory> m_LsgInputHandlerFactory;
  Poco::SharedPtr<Factory::ILsgOutputDataHandlerFactory> m_LsgOutputHandlerFactory;
  // This factory and the next own the implementation objects of the service handlers. The
  // manager's references to them are released before the handlers themselves, so a service
  // handler's destructor must not count on the implementation unless something else keeps the
  // factory alive.
  Poco::SharedPtr<Factory::IServiceDataHandlerInputBaseFactory> m_ServiceDataHandlerInputBaseFactory;
  Poco::SharedPtr<Factory::IServiceDataHandlerOutputBaseFactory> m_ServiceDataHandlerOutputBaseFactory;
  Poco::SharedPtr<Factory::ISystemEventInputDataHandlerFactory> m_SystemEventHandlerFactory;
  Poco::SharedPtr<Factory::ICanEventInputDataHandlerFactory> m_CanEventHandlerFactory;
  Poco::SharedPtr<Factory::IZrbLsgEventInputDataHandlerFactory> m_ZrbLsgEventHandlerFactory;
  Poco::SharedPtr<Factory::IZrbFunctionEventInputDataHandlerFactory> m_ZrbFunctionEventHandlerFactory;
};

}  // namespace Mapping
}  // namespace Wexa
