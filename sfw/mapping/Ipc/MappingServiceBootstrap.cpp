#include "sfw/mapping/MappingServiceBootstrap.h"

#include "sfw/mapping/MappingServiceManagerImpl.h"

#include <utility>

namespace Wexa {
namespace Mapping {

MappingServiceBootstrap::~MappingServiceBootstrap() { resetMappingServiceManager(); }

Poco::SharedPtr<IMappingServiceManager> MappingServiceBootstrap::getMappingServiceManager() const
{
  Poco::FastMutex::ScopedLock lock(m_mutex);
  return m_mappingServiceManager;
}

void MappingServiceBootstrap::createMappingServiceManager(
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
{
  Poco::FastMutex::ScopedLock lock(m_mutex);
  if (!m_mappingServiceManager.isNull()) {
    return;
  }
  m_mappingServiceManager = new MappingServiceManagerImpl(
      this, xObjectReferenceFactory, canDataHandlerFactory, contextInputFactory, contextOutputFactory,
      diagInputFactory, lsgInputFactory, lsgOutputFactory, serviceInputFactory, serviceOutputFactory,
      systemEventFactory, canEventFactory, zrbLsgEventFactory, zrbFunctionEventFactory);
}

void MappingServiceBootstrap::resetMappingServiceManager()
{
  Poco::SharedPtr<IMappingServiceManager> released;
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    released.swap(m_mappingServiceManager);
  }
  // Released outside the lock: handlers that go with it may ask for the
  // manager and then find none.
}

}  // namespace Mapping
}  // namespace Wexa
