/*
 * Creates the data handlers of the mapping layer on first request and hands out the same instance
 * afterwards. Each handler getter passes its cached slot, the matching factory and a creating
 * lambda to singleHandler or, where there is one handler per id, to keyedHandler. The factories
 * arrive through the constructor, and the stored container pointer goes to them on each creation.
 * The id mapper and the general service need no factory and are built directly. Returned raw
 * pointers are borrowed, since the manager keeps the shared pointer. A separate small cache
 * remembers trigger sources by mapping id.
 */
#include "sfw/mapping/MappingServiceManagerImpl.h"

#include "Wexa/Mapping/XObjectRefBase.h"
#include "sfw/mapping/DataHandler/CANDataHandlerBase.h"
#include "sfw/mapping/DataHandler/ContextDataHandlerBases.h"
#include "sfw/mapping/DataHandler/EventInputDataHandlerBases.h"
#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"
#include "sfw/mapping/DataHandler/ServiceDataHandlerInputBase.h"
#include "sfw/mapping/DataHandler/ServiceDataHandlerOutputBase.h"
#include "sfw/mapping/DbObjectIdMapperImpl.h"
#include "sfw/mapping/WexaServiceGeneral.h"

#include <Poco/Exception.h>

#include <utility>

namespace Wexa {
namespace Mapping {

namespace {

// Fills the slot at most once: a handler that is already there is returned without looking at the
// factory, so a missing factory shows up as Poco::NullPointerException only when a handler really
// has to be created.
template <class Handler, class FactoryPtr, class Create>
Handler* singleHandler(Poco::SharedPtr<Handler>& field, const FactoryPtr& factory, Create create)
{
  if (!field.isNull()) {
    return field.get();
  }
  if (factory.isNull()) {
    throw Poco::NullPointerException();
  }
  // If create() throws, the slot stays null and the next call tries again. A null result is
  // returned to the caller as null and is not remembered as a failure either.
  field = create();
  return field.get();
}

// Same scheme as singleHandler with one slot per key. Key is deduced from the map and from the key
// argument, so both must have exactly the same type: a uint8_t id does not compile against a map
// keyed by int32_t.
template <class Key, class Handler, class FactoryPtr, class Create>
Handler* keyedHandler(std::map<Key, Poco::SharedPtr<Handler>>& map, const Key& key, const FactoryPtr& factory,
                      Create create)
{
  // operator[] inserts a null entry for a new key, and that entry stays behind if the factory is
  // missing or create() throws. The null test, not the presence of the key, therefore decides
  // whether a handler exists. The reference remains valid if create() adds other keys, because
  // std::map does not move its elements.
  auto& entry = map[key];
  if (!entry.isNull()) {
    return entry.get();
  }
  if (factory.isNull()) {
    throw Poco::NullPointerException();
  }
  entry = create();
  return entry.get();
}

}  // namespace

// Only stores its arguments; no handler is created here. A null factory is accepted and matters
// only once a getter needs it. The container comes as a raw pointer that the destructor does not
// delete.
MappingServiceManagerImpl::MappingServiceManagerImpl(
    IMappingServiceManagerContainer* container,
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
    Poco::SharedPtr<Factory::IZrbFunctionEventInputDataHandlerFactory> zrbFunctionEventFactory)
    : m_ServiceManagerContainer(container),
      m_XObjectReferenceFactory(std::move(xObjectReferenceFactory)),
      m_CANDataHandlerFactory(std::move(canDataHandlerFactory)),
      m_ContextInputDataHandlerFactory(std::move(contextInputFactory)),
      m_ContextOutputDataHandlerFactory(std::move(contextOutputFactory)),
      m_DiagInputDataHandlerFactory(std::move(diagInputFactory)),
      m_LsgInputHandlerFactory(std::move(lsgInputFactory)),
      m_LsgOutputHandlerFactory(std::move(lsgOutputFactory)),
      m_ServiceDataHandlerInputBaseFactory(std::move(serviceInputFactory)),
      m_ServiceDataHandlerOutputBaseFactory(std::move(serviceOutputFactory)),
      m_SystemEventHandlerFactory(std::move(systemEventFactory)),
      m_CanEventHandlerFactory(std::move(canEventFactory)),
      m_ZrbLsgEventHandlerFactory(std::move(zrbLsgEventFactory)),
      m_ZrbFunctionEventHandlerFactory(std::move(zrbFunctionEventFactory))
{
}

// The body runs before any member is destroyed, so the factories, the container pointer and the
// unkeyed handlers still exist while these maps release their handlers. Pointers obtained from the
// getters must not be used after this unless something else shares ownership.
MappingServiceManagerImpl::~MappingServiceManagerImpl()
{
  // The keyed handlers first, in this order; the rest go in reverse order of
  // declaration.
  m_ContextInputDataHandler.clear();
  m_ContextOutputDataHandler.clear();
  m_LsgInputDataHandler.clear();
  m_LsgOutputDataHandler.clear();
  m_ServiceInputDataHandler.clear();
  m_ServiceOutputDataHandler.clear();
}

DataHandler::CANDataHandlerBase* MappingServiceManagerImpl::getCANDataHandler()
{
  // Capturing by reference is enough because the lambda runs before singleHandler returns and is
  // not stored. It dereferences the factory only after singleHandler has checked it for null.
  return singleHandler(m_CANDataHandler, m_CANDataHandlerFactory,
                       [&] { return m_CANDataHandlerFactory->createCANDataHandler(m_ServiceManagerContainer); });
}

DataHandler::DiagInputDataHandlerBase* MappingServiceManagerImpl::getDiagInputDataHandler()
{
  return singleHandler(m_DiagInputDataHandler, m_DiagInputDataHandlerFactory, [&] {
    return m_DiagInputDataHandlerFactory->createDiagInputDataHandler(m_ServiceManagerContainer);
  });
}

DataHandler::SystemEventInputDataHandlerBase* MappingServiceManagerImpl::getSystemEventHandler()
{
  return singleHandler(m_systemEventHandler, m_SystemEventHandlerFactory, [&] {
    return m_SystemEventHandlerFactory->createSystemEventInputDataHandler(m_ServiceManagerContainer);
  });
}

DataHandler::CanEventInputDataHandlerBase* MappingServiceManagerImpl::getCanEventHandler()
{
  return singleHandler(m_canEventHandler, m_CanEventHandlerFactory, [&] {
    return m_CanEventHandlerFactory->createCanEventInputDataHandler(m_ServiceManagerContainer);
  });
}

DataHandler::ZrbLsgEventInputDataHandlerBase* MappingServiceManagerImpl::getZrbLsgEventHandler()
{
  return singleHandler(m_zrbLsgEventHandler, m_ZrbLsgEventHandlerFactory, [&] {
    return m_ZrbLsgEventHandlerFactory->createZrbLsgEventInputDataHandler(m_ServiceManagerContainer);
  });
}

DataHandler::ZrbFunctionEventInputDataHandlerBase* MappingServiceManagerImpl::getZrbFunctionEventHandler()
{
  return singleHandler(m_zrbFunctionEventHandler, m_ZrbFunctionEventHandlerFactory, [&] {
    return m_ZrbFunctionEventHandlerFactory->createZrbFunctionEventInputDataHandler(m_ServiceManagerContainer);
  });
}

XObjectRefBase* MappingServiceManagerImpl::getXObjectReferenceResolver()
{
  return singleHandler(m_XObjectReferenceResolver, m_XObjectReferenceFactory, [&] {
    return m_XObjectReferenceFactory->createXObjectReferenceResolver(m_ServiceManagerContainer);
  });
}

DataHandler::ContextInputDataHandlerBase* MappingServiceManagerImpl::getContextInputDataHandler(int32_t serviceId)
{
  return keyedHandler(m_ContextInputDataHandler, serviceId, m_ContextInputDataHandlerFactory, [&] {
    return m_ContextInputDataHandlerFactory->createContextDataHandler(m_ServiceManagerContainer, serviceId);
  });
}

// Input and output handlers have separate maps and factories, so asking for service id 7 here
// neither finds nor creates the input handler of id 7.
DataHandler::ContextOutputDataHandlerBase* MappingServiceManagerImpl::getContextOutputDataHandler(int32_t serviceId)
{
  return keyedHandler(m_ContextOutputDataHandler, serviceId, m_ContextOutputDataHandlerFactory, [&] {
    return m_ContextOutputDataHandlerFactory->createContextDataHandler(m_ServiceManagerContainer, serviceId);
  });
}

DataHandler::LsgInputDataHandlerBase* MappingServiceManagerImpl::getLsgInputDataHandler(uint8_t lsgId)
{
  return keyedHandler(m_LsgInputDataHandler, lsgId, m_LsgInputHandlerFactory, [&] {
    return m_LsgInputHandlerFactory->createLsgInputDataHandler(m_ServiceManagerContainer, lsgId);
  });
}

DataHandler::LsgOutputDataHandlerBase* MappingServiceManagerImpl::getLsgOutputDataHandler(uint8_t lsgId)
{
  return keyedHandler(m_LsgOutputDataHandler, lsgId, m_LsgOutputHandlerFactory, [&] {
    return m_LsgOutputHandlerFactory->createLsgOutputDataHandler(m_ServiceManagerContainer, lsgId);
  });
}

DataHandler::ServiceDataHandlerInputBase* MappingServiceManagerImpl::getServiceInputDataHandler(int32_t serviceId)
{
  return keyedHandler(m_ServiceInputDataHandler, serviceId, m_ServiceDataHandlerInputBaseFactory, [&] {
    return m_ServiceDataHandlerInputBaseFactory->createServiceInputDataHandler(m_ServiceManagerContainer, serviceId);
  });
}

DataHandler::ServiceDataHandlerOutputBase* MappingServiceManagerImpl::getServiceOutputDataHandler(int32_t serviceId)
{
  return keyedHandler(m_ServiceOutputDataHandler, serviceId, m_ServiceDataHandlerOutputBaseFactory, [&] {
    return m_ServiceDataHandlerOutputBaseFactory->createServiceOutputDataHandler(m_ServiceManagerContainer,
                                                                                 serviceId);
  });
}

IDbObjectIdMapper* MappingServiceManagerImpl::getDBObjIdMapper()
{
  // No factory is involved, so unlike the handler getters this one cannot fail for want of a
  // factory. The shared pointer takes ownership of the new object.
  if (m_dbObjIdMapper.isNull()) {
    m_dbObjIdMapper = new DbObjectIdMapperImpl;
  }
  return m_dbObjIdMapper.get();
}

IWexaServiceGeneral* MappingServiceManagerImpl::getWexaServiceGeneral()
{
  if (m_wexaServiceGeneral.isNull()) {
    m_wexaServiceGeneral = new WexaServiceGeneral;
  }
  return m_wexaServiceGeneral.get();
}

// Copies just m_source, under the mapping id. A second call with the same id overwrites the first:
// after adding source A and then source B for id 5, a lookup of 5 gives B.
void MappingServiceManagerImpl::addInputTriggerToCache(int mappingId, const InputTriggerId& trigger)
{
  m_inputTriggerCache[mappingId].m_source = trigger.m_source;
}

// Uses find() so that a miss does not insert an entry. On false the caller's trigger is left as it
// was; on true only its m_source is replaced.
bool MappingServiceManagerImpl::getInputTriggerFromCache(int mappingId, InputTriggerId& trigger)
{
  auto it = m_inputTriggerCache.find(mappingId);
  if (it == m_inputTriggerCache.end()) {
    return false;
  }
  trigger.m_source = it->second.m_source;
  return true;
}

}  // namespace Mapping
}  // namespace Wexa
